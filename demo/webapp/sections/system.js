// What the shell answers itself: mounted drives, file dialogs, opening a URL, leaving.
Demo.addSection("System", function (card, Shell) {
    "use strict";
    var output = Demo.el("dl");
    var drives = Demo.el("table");
    function button(text, action) {
        var b = Demo.el("button", {}, text);
        b.onclick = action;
        card.appendChild(b);
    }
    function show(answer) {
        Demo.fillList(output, Object.assign({ answer: answer.name }, answer.data));
    }
    button("Open a file…", function () {
        Shell.call("getOpenFileName", ["Open a file", "", "All files (*)"]).then(show);
    });
    button("Save as…", function () {
        Shell.call("getSaveFileName", ["Save as", "", "Text files (*.txt)"]).then(show);
    });
    button("Open the project's page", function () {
        Shell.call("openUrlPlatformDef", ["https://ostrevin.example/"]).then(show);
    });
    button("Application settings", function () {
        Shell.call("openApplicationSettings").then(show);
    });
    button("Leave (exit code 0)", function () {
        Shell.send("exitApplication", [Shell.newUuid(), 0]);
    });
    card.appendChild(output);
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
