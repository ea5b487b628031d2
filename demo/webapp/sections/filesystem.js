// Files in the contents folder: where the folders are, a copy out of the web application's own
// archive, information on a path, a one-level listing and deletion. Page paths are relative to the
// contents folder and begin with "/".
Demo.addSection("File system", function (card, Shell) {
    "use strict";
    if (!Shell.has("fsItemsList")) {
        card.appendChild(Demo.el("p", { "class": "hint" }, "The file-system plugin is not in this build."));
        return;
    }
    var folders = Demo.el("dl");
    var listing = Demo.el("ul");
    var output = Demo.el("pre");

    function input(label, value) {
        var field = Demo.el("input", { type: "text", value: value, "aria-label": label, placeholder: label });
        card.appendChild(field);
        return field;
    }
    function show(answer) {
        output.textContent = answer.name + "\n" + JSON.stringify(answer.data, null, 2);
        return answer;
    }
    function button(text, action) {
        var b = Demo.el("button", {}, text);
        b.onclick = function () {
            action().then(show).catch(function (error) { output.textContent = String(error); });
        };
        card.appendChild(b);
    }

    card.appendChild(folders);
    Shell.call("fsContentsRootPath").then(function (answer) {
        Demo.fillList(folders, {
            contents: answer.data.contents_root_path,
            archive: answer.data.wrapper_access_path,
            documents: answer.data.documents_path,
            downloads: answer.data.download_path
        });
    });

    card.appendChild(Demo.el("h3", {}, "Copy out of the archive"));
    card.appendChild(Demo.el("p", { "class": "hint" },
        "A source below the archive path is read from the web application's archive; a temporary " +
        "copy is deleted when the same source is copied again or the program ends."));
    var from = input("from", "/webapp/images/logo.svg");
    var to = input("to", "demo/logo.svg");
    var temporary = Demo.el("input", { type: "checkbox", "aria-label": "temporary copy" });
    card.appendChild(temporary);
    card.appendChild(document.createTextNode(" temporary"));
    card.appendChild(Demo.el("br"));
    button("Copy into the contents folder", function () {
        return Shell.call("fsItemsCopy", [{
            item: { from: from.value, to: to.value, location: "local", type: temporary.checked ? "temporary" : "normal" }
        }]);
    });

    card.appendChild(Demo.el("h3", {}, "Look, list, delete"));
    var path = input("path in the contents folder", "/demo");
    card.appendChild(Demo.el("br"));
    button("Information", function () { return Shell.call("fsItemsInfo", [{ item: path.value }]); });
    button("List", function () {
        return Shell.call("fsItemsList", [{ item: { path: path.value } }]).then(function (answer) {
            listing.textContent = "";
            (answer.data.item.entries || []).forEach(function (entry) {
                listing.appendChild(Demo.el("li", {}, entry.file_path + (entry.isDir ? "/" : " (" + entry.size + " bytes)")));
            });
            if (!listing.firstChild) {
                listing.appendChild(Demo.el("li", {}, "(empty or missing)"));
            }
            return answer;
        });
    });
    button("Delete", function () { return Shell.call("fsItemsDelete", [{ item: path.value }]); });
    card.appendChild(listing);
    card.appendChild(output);
});
