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

    function input(label, value) {
        var field = Demo.el("input", { type: "text", value: value, "aria-label": label, placeholder: label });
        card.appendChild(field);
        return field;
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
    Demo.action(card, "Copy into the contents folder", function () {
        return Shell.call("fsItemsCopy", [{
            item: { from: from.value, to: to.value, location: "local", type: temporary.checked ? "temporary" : "normal" }
        }]);
    }, true);

    card.appendChild(Demo.el("h3", {}, "Look, list, delete"));
    var path = input("path in the contents folder", "/demo");
    Demo.action(card, "Information", function () { return Shell.call("fsItemsInfo", [{ item: path.value }]); });
    Demo.action(card, "List", function () {
        listing.textContent = "";
        return Shell.call("fsItemsList", [{ item: { path: path.value } }]).then(function (answer) {
            (answer.data.item.entries || []).forEach(function (entry) {
                listing.appendChild(Demo.el("li", {}, entry.file_path + (entry.isDir ? "/" : " (" + entry.size + " bytes)")));
            });
            return answer.name + ": " + (answer.data.item.entries || []).length + " entries in " + path.value +
                (listing.firstChild ? "" : " (empty or missing)");
        });
    });
    Demo.action(card, "Delete", function () { return Shell.call("fsItemsDelete", [{ item: path.value }]); });
    card.appendChild(listing);
});
