// PDF files from HTML and the USB devices plugged in.
Demo.addSection("PDF and USB devices", function (card, Shell) {
    "use strict";
    var body = Demo.el("textarea", { rows: 3, cols: 60, "aria-label": "HTML body" });
    body.value = "<h1>Corvane XNB</h1><p>This page was written by the demo on " +
        new Date().toLocaleString() + ".</p><ul><li>A4, 300 dpi</li><li>in the temporary folder</li></ul>";
    var name = Demo.el("input", { type: "text", value: "corvane-demo.pdf", "aria-label": "file name",
        placeholder: "file name" });
    var usb = Demo.el("table");

    card.appendChild(body);
    card.appendChild(Demo.el("br"));
    card.appendChild(name);
    // The file is written in the temporary folder; its URL opens in the system's PDF viewer. The
    // PDF's answer stays on screen with the viewer's.
    var make = Demo.action(card, "Make PDF", function () {
        return Shell.call("pdfGenerate", [body.value, name.value]).then(function (answer) {
            if (answer.name !== "pdfGenerateDone")
                return answer;
            Demo.show(make.result, answer);
            var fileUrl = String(answer.data.outputLocation);
            return Shell.call("openUrlPlatformDef", [fileUrl]).then(function (opened) {
                return "pdfGenerateDone\n" + fileUrl + "\n" + (opened.data.result ?
                    "opened with the system's viewer" : "the system has no viewer for it (openUrlPlatformDef: false)");
            });
        });
    }, true);
    Demo.action(card, "List USB devices", listDevices);
    card.appendChild(Demo.el("h3", {}, "USB devices"));
    card.appendChild(usb);

    function listDevices() {
        return Shell.call("getUSBDevices").then(function (answer) {
            usb.innerHTML = "<tr><th>vendor</th><th>product</th><th>serial number</th></tr>";
            (answer.data.devices || []).forEach(function (d) {
                var row = Demo.el("tr");
                row.appendChild(Demo.el("td", {}, d.idVendor));
                row.appendChild(Demo.el("td", {}, d.idProduct));
                row.appendChild(Demo.el("td", {}, d.serialNumber));
                usb.appendChild(row);
            });
            if (!answer.data.devices || answer.data.devices.length === 0)
                usb.appendChild(Demo.el("tr")).appendChild(Demo.el("td", { colspan: "3" }, "No USB device found."));
            return answer.name === "getUSBDevicesDone" ? answer.name + ": " + answer.data.devices.length + " devices" : answer;
        });
    }
    listDevices();
});
