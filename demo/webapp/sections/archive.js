// Unpacking: a zip archive of the contents folder (one the Zip section made, or one the page
// downloaded) is unpacked into a folder of the contents folder, with a progress bar and a stop
// button. Both paths are relative to the contents folder and begin with "/".
Demo.addSection("Unpacking", function (card, Shell) {
    "use strict";
    if (!Shell.has("archiveUnzip")) {
        card.appendChild(Demo.el("p", { "class": "hint" }, "The unpacking plugin is not in this build."));
        return;
    }
    var output = Demo.el("pre");
    var running = null; // the uuid of the unpacking under way, once its first answer came

    function input(label, value) {
        var field = Demo.el("input", { type: "text", value: value, "aria-label": label, placeholder: label });
        card.appendChild(field);
        return field;
    }

    card.appendChild(Demo.el("p", { "class": "hint" },
        "Sub-folders of the target are replaced by the archive's content; files directly in it stay."));
    var archive = input("archive (in the contents folder)", "/demo/folder.zip");
    var target = input("target folder (in the contents folder)", "/demo/unpacked");
    card.appendChild(Demo.el("br"));

    var unpack = Demo.el("button", {}, "Unpack");
    var stop = Demo.el("button", {}, "Stop");
    var bar = Demo.el("progress", { max: 1, value: 0 });
    var count = Demo.el("span", {}, "");
    stop.disabled = true;

    unpack.onclick = function () {
        unpack.disabled = true;
        bar.value = 0;
        count.textContent = "";
        Shell.call("archiveUnzip", [archive.value, target.value], {
            until: function (name) { return name !== "archiveUnzipProgress"; },
            onEach: function (name, data) {
                if (running === null) {
                    running = data.uuid;
                    stop.disabled = false;
                }
                if (name === "archiveUnzipProgress") {
                    bar.max = Math.max(data.total, 1);
                    bar.value = data.progress;
                    count.textContent = " " + data.progress + " / " + data.total + " entries";
                }
            }
        }).then(function (answer) {
            output.textContent = answer.name + "\n" + JSON.stringify(answer.data, null, 2);
        }).catch(function (error) {
            output.textContent = String(error);
        }).then(function () {
            running = null;
            stop.disabled = true;
            unpack.disabled = false;
        });
    };
    // The stop takes effect between two entries and is answered by the unpacking itself.
    stop.onclick = function () {
        if (running !== null) {
            Shell.send("abortArchiveUnzip", [running]);
        }
    };

    card.appendChild(unpack);
    card.appendChild(stop);
    card.appendChild(Demo.el("br"));
    card.appendChild(bar);
    card.appendChild(count);
    card.appendChild(output);
});
