// What the shell answers itself: mounted drives, file dialogs, opening a URL, leaving.
Demo.addSection("System", function (card, Shell) {
    "use strict";
    var drives = Demo.el("table");
    Demo.action(card, "Application settings", function () { return Shell.call("openApplicationSettings"); }, true);
    Demo.action(card, "Open a file…", function () {
        return Shell.call("getOpenFileName", ["Open a file", "", "All files (*)"]);
    });
    Demo.action(card, "Save as…", function () {
        return Shell.call("getSaveFileName", ["Save as", "", "Text files (*.txt)"]);
    });
    Demo.action(card, "Open the project's page", function () {
        return Shell.call("openUrlPlatformDef", ["https://ostrevin.example/"]);
    });
    var leave = Demo.el("button", {}, "Leave (exit code 0)");
    leave.onclick = function () { Shell.send("exitApplication", [Shell.newUuid(), 0]); };
    card.appendChild(leave);
    card.appendChild(Demo.el("h3", {}, "Mounted drives"));
    card.appendChild(drives);

    Shell.call("getMountedDevices").then(function (answer) {
        drives.appendChild(Demo.el("tr")).innerHTML = "<th>root</th><th>device</th><th class=\"number\">free / total</th>";
        answer.data.devices.forEach(function (d) {
            var row = Demo.el("tr");
            row.appendChild(Demo.el("td", {}, d.rootPath));
            row.appendChild(Demo.el("td", {}, String(d.device)));
            row.appendChild(Demo.el("td", { "class": "number" }, (d.bytesFree / 1073741824).toFixed(1) +
                " / " + (d.bytesTotal / 1073741824).toFixed(1) + " GiB"));
            drives.appendChild(row);
        });
    });
});
