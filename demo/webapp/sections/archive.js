// Unpacking: a zip archive of the contents folder (one the Zip section made, or one the page
// downloaded) is unpacked into a folder of the contents folder, with a progress bar and a stop
// button. Both paths are relative to the contents folder and begin with "/". The section makes its
// default archive itself when the contents folder does not have it yet.
Demo.addSection("Unpacking", function (card, Shell) {
    "use strict";
    if (!Shell.has("archiveUnzip")) {
        card.appendChild(Demo.el("p", { "class": "hint" }, "The unpacking plugin is not in this build."));
        return;
    }
    // At the top of the contents folder, which the shell makes at its start (a zip archive is
    // written only into a folder that exists).
    var defaultArchive = "/unpack-demo.zip";
    var running = null; // the uuid of the unpacking under way, once its first answer came

    // A small archive with a sub-folder, so that unpacking it twice shows the old contents going.
    var prepared = Shell.call("fsContentsRootPath").then(function (root) {
        var path = root.data.contents_root_path + defaultArchive;
        return Shell.call("fsItemsInfo", [{ archive: defaultArchive }]).then(function (info) {
            if (info.data.archive.exists)
                return null;
            var files = { readme: { path: "readme.txt", data: "Unpacked by the Corvane XNB demo.\n" } };
            for (var i = 1; i <= 60; i++)
                files["page" + i] = { path: "pages/page-" + i + ".txt", data: "Page " + i + "\n" };
            return Shell.call("zipAddFiles", [path, "create", files]);
        });
    });

    function input(label, value) {
        var field = Demo.el("input", { type: "text", value: value, "aria-label": label, placeholder: label });
        card.appendChild(field);
        return field;
    }

    card.appendChild(Demo.el("p", { "class": "hint" },
        "Sub-folders of the target are replaced by the archive's content; files directly in it stay."));
    var archive = input("archive (in the contents folder)", defaultArchive);
    var target = input("target folder (in the contents folder)", "/demo/unpacked");

    var bar = Demo.el("progress", { max: 1, value: 0 });
    var count = Demo.el("span", {}, "");
    var shown = []; // the progress texts of the last unpacking, for the self-test
    var unpack = Demo.action(card, "Unpack", function () {
        unpack.button.disabled = true;
        bar.value = 0;
        bar.className = "";
        count.textContent = "";
        shown = [];
        return prepared.then(function () {
            return Shell.call("archiveUnzip", [archive.value, target.value], {
                until: function (name) { return name !== "archiveUnzipProgress"; },
                onEach: function (name, data) {
                    if (running === null) {
                        running = data.uuid;
                        stop.disabled = false;
                    }
                    if (name === "archiveUnzipProgress") {
                        bar.max = Math.max(data.total, 1);
                        bar.value = data.progress;
                        // Progress 0 comes once the archive is open, before the old sub-folders go.
                        count.textContent = data.progress === 0
                            ? " Removing the old contents of " + data.target_path + "\u2026"
                            : " " + data.progress + " / " + data.total + " entries";
                        shown.push(count.textContent);
                    }
                }
            });
        }).then(function (answer) {
            if (answer.name !== "archiveUnzipFinish") {
                bar.className = "fail";
                count.textContent = "";
            }
            return answer;
        }).finally(function () {
            running = null;
            stop.disabled = true;
            unpack.button.disabled = false;
        });
    }, true);
    // The stop takes effect between two entries and is answered by the unpacking itself.
    var stop = Demo.el("button", {}, "Stop");
    stop.disabled = true;
    stop.onclick = function () {
        if (running !== null) {
            Shell.send("abortArchiveUnzip", [running]);
        }
    };
    card.appendChild(stop);
    // Unpacking into the same target again: the section says that the old contents go.
    Demo.addCheck("unpacking again", function () {
        unpack.button.click();
        return new Promise(function (resolve) {
            (function poll() {
                if (unpack.result.getAttribute("data-state") === "waiting")
                    setTimeout(poll, 100);
                else
                    resolve();
            })();
        }).then(function () {
            var expected = " Removing the old contents of " + target.value + "\u2026";
            return shown[0] === expected ? "" : "shown: " + JSON.stringify(shown);
        });
    });
    card.appendChild(Demo.el("br"));
    card.appendChild(bar);
    card.appendChild(count);
});
