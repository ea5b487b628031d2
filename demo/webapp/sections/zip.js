// Zip archives: write one into the contents folder, list and read it, extract an entry, then pack
// the folder the entry went to and list that archive. Nothing is written beside the program.
Demo.addSection("Zip", function (card, Shell) {
    "use strict";
    if (!Shell.has("zipListContents")) {
        card.appendChild(Demo.el("p", { "class": "hint" }, "The zip plugin is not in this build."));
        return;
    }
    var listing = Demo.el("table");
    var extractedFolder = "";
    var folders = Promise.all([Shell.call("fsContentsRootPath"), Shell.call("applicationInfo")]).then(function (a) {
        return { contents: a[0].data.contents_root_path, program: a[1].data.dir_path };
    });

    function input(label, value) {
        var field = Demo.el("input", { type: "text", value: value, "aria-label": label, placeholder: label, size: 40 });
        card.appendChild(field);
        return field;
    }
    function row(tag, cells) {
        var tr = Demo.el("tr");
        cells.forEach(function (cell) { tr.appendChild(Demo.el(tag, {}, cell)); });
        return tr;
    }
    function showList(answer) {
        listing.textContent = "";
        if (answer.name !== "zipListContentsDone")
            return answer;
        listing.appendChild(row("th", ["entry", "size", "packed", "crc"]));
        answer.data.data.forEach(function (e) {
            listing.appendChild(row("td", [e.zipPath + (e.isDir ? " (folder)" : ""), String(e.uncompressedSize),
                                           String(e.compressedSize), e.crc.toString(16)]));
        });
        return answer.name + ": " + answer.data.data.length + " entries (below)";
    }
    function action(text, run, main) {
        return Demo.action(card, text, function () { return folders.then(run); }, main);
    }

    card.appendChild(Demo.el("h3", {}, "An archive of your own"));
    var archive = input("archive path (empty: demo.zip in the contents folder)", "");
    var text = input("text of hello.txt", "Hello from the demo page");
    function archivePath(f) { return archive.value || f.contents + "/demo.zip"; }
    action("Write archive", function (f) {
        return Shell.call("zipAddFiles", [archivePath(f), "create", {
            hello: { path: "hello.txt", data: text.value },
            settings: { type: "path", path: "copies/zivshell.config", data: f.program + "/zivshell.config" }
        }]);
    }, true);
    action("List", function (f) { return Shell.call("zipListContents", [archivePath(f)]).then(showList); });
    action("Read hello.txt", function (f) {
        return Shell.call("zipReadFiles", [archivePath(f), { hello: "hello.txt" }]);
    });
    action("Extract hello.txt", function (f) {
        return Shell.call("zipExtractFiles", [archivePath(f), { hello: { source: "hello.txt", target: "demo/extracted/hello.txt" } }])
            .then(function (a) {
                if (a.data.hello && a.data.hello.code === 0)
                    extractedFolder = a.data.hello.path.replace(/\/hello\.txt$/, "");
                return a;
            });
    });

    card.appendChild(Demo.el("h3", {}, "Pack a folder"));
    card.appendChild(Demo.el("p", { "class": "hint" },
        "The archive is written under the contents folder; empty folder: the one hello.txt was extracted to."));
    var folder = input("folder to pack", "");
    action("Zip folder", function () {
        if (!folder.value && !extractedFolder)
            return "Extract hello.txt first, or name a folder.";
        return Shell.call("zipCompressDirectory", ["demo/packed.zip", folder.value || extractedFolder]);
    });
    action("List packed archive", function (f) {
        return Shell.call("zipListContents", [f.contents + "/demo/packed.zip"]).then(showList);
    });
    card.appendChild(listing);
});
