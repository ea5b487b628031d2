// Zip archives: write one beside the program, list and read it, extract an entry into the contents
// folder, then pack the folder the entry went to and list that archive.
Demo.addSection("Zip", function (card, Shell) {
    "use strict";
    if (!Shell.has("zipListContents")) {
        card.appendChild(Demo.el("p", { "class": "hint" }, "The zip plugin is not in this build."));
        return;
    }
    var output = Demo.el("pre");
    var listing = Demo.el("table");
    var extractedFolder = "";
    var programFolder = Shell.call("applicationInfo", []).then(function (a) { return a.data.dir_path; });

    function input(label, value) {
        var field = Demo.el("input", { type: "text", value: value, "aria-label": label, placeholder: label, size: 40 });
        card.appendChild(field);
        return field;
    }
    function show(answer) {
        output.textContent = answer.name + "\n" + JSON.stringify(answer.data, null, 2);
        return answer;
    }
    function row(tag, cells) {
        var tr = Demo.el("tr");
        cells.forEach(function (cell) { tr.appendChild(Demo.el(tag, {}, cell)); });
        return tr;
    }
    function showList(answer) {
        listing.textContent = "";
        if (answer.name !== "zipListContentsDone")
            return show(answer);
        output.textContent = answer.name + ": " + answer.data.data.length + " entries";
        listing.appendChild(row("th", ["entry", "size", "packed", "crc"]));
        answer.data.data.forEach(function (e) {
            listing.appendChild(row("td", [e.zipPath + (e.isDir ? " (folder)" : ""), String(e.uncompressedSize),
                                           String(e.compressedSize), e.crc.toString(16)]));
        });
        return answer;
    }
    function button(text, action) {
        var b = Demo.el("button", {}, text);
        b.onclick = function () {
            programFolder.then(action).catch(function (error) { output.textContent = String(error); });
        };
        card.appendChild(b);
    }

    card.appendChild(Demo.el("h3", {}, "An archive of your own"));
    var archive = input("archive path (empty: demo.zip beside the program)", "");
    var text = input("text of hello.txt", "Hello from the demo page");
    card.appendChild(Demo.el("br"));
    function archivePath(dir) { return archive.value || dir + "/demo.zip"; }
    button("Write archive", function (dir) {
        return Shell.call("zipAddFiles", [archivePath(dir), "create", {
            hello: { path: "hello.txt", data: text.value },
            settings: { type: "path", path: "copies/zivshell.config", data: dir + "/zivshell.config" }
        }]).then(show);
    });
    button("List", function (dir) { return Shell.call("zipListContents", [archivePath(dir)]).then(showList); });
    button("Read hello.txt", function (dir) {
        return Shell.call("zipReadFiles", [archivePath(dir), { hello: "hello.txt" }]).then(show);
    });
    button("Extract hello.txt", function (dir) {
        return Shell.call("zipExtractFiles", [archivePath(dir), { hello: { source: "hello.txt", target: "demo/extracted/hello.txt" } }])
            .then(function (a) {
                if (a.data.hello && a.data.hello.code === 0)
                    extractedFolder = a.data.hello.path.replace(/\/hello\.txt$/, "");
                return show(a);
            });
    });

    card.appendChild(Demo.el("h3", {}, "Pack a folder"));
    card.appendChild(Demo.el("p", { "class": "hint" },
        "The archive is written under the contents folder; empty folder: the one hello.txt was extracted to."));
    var folder = input("folder to pack", "");
    card.appendChild(Demo.el("br"));
    button("Zip folder", function () {
        return Shell.call("zipCompressDirectory", ["demo/packed.zip", folder.value || extractedFolder]).then(show);
    });
    button("List packed archive", function () {
        if (!extractedFolder)
            return show({ name: "Extract hello.txt first", data: {} });
        return Shell.call("zipListContents", [extractedFolder.replace(/\/extracted$/, "") + "/packed.zip"]).then(showList);
    });
    card.appendChild(output);
    card.appendChild(listing);
});
