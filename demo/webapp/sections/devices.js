// PDF files from HTML and the USB devices plugged in.
Demo.addSection("PDF and USB devices", function (card, Shell) {
    "use strict";
    var output = Demo.el("dl");
    var body = Demo.el("textarea", { rows: 3, cols: 60, "aria-label": "HTML body" });
    body.value = "<h1>Corvane XNB</h1><p>This page was written by the demo on " +
        new Date().toLocaleString() + ".</p><ul><li>A4, 300 dpi</li><li>in the temporary folder</li></ul>";
    var name = Demo.el("input", { type: "text", value: "corvane-demo.pdf", "aria-label": "file name",
        placeholder: "file name" });
    var usb = Demo.el("table");

    function button(text, action) {
        var b = Demo.el("button", {}, text);
        b.onclick = action;
        card.appendChild(b);
        return b;
    }
    function show(answer) {
        Demo.fillList(output, Object.assign({ answer: answer.name }, answer.data));
    }

    card.appendChild(body);
    card.appendChild(Demo.el("br"));
    card.appendChild(name);
    // The file is written in the temporary folder; its URL opens in the system's PDF viewer.
    button("Make PDF", function () {
        Shell.call("pdfGenerate", [body.value, name.value]).then(function (answer) {
            show(answer);
            if (answer.name === "pdfGenerateDone")
                return Shell.call("openUrlPlatformDef", [String(answer.data.outputLocation)]).then(show);
        });
    });
    button("List USB devices", listDevices);
    card.appendChild(output);
    card.appendChild(Demo.el("h3", {}, "USB devices"));
    card.appendChild(usb);

    function listDevices() {
        Shell.call("getUSBDevices").then(function (answer) {
            usb.innerHTML = "<tr><th>vendor</th><th>product</th><th>serial number</th></tr>";
            answer.data.devices.forEach(function (d) {
                var row = Demo.el("tr");
                row.appendChild(Demo.el("td", {}, d.idVendor));
                row.appendChild(Demo.el("td", {}, d.idProduct));
                row.appendChild(Demo.el("td", {}, d.serialNumber));
                usb.appendChild(row);
            });
            if (answer.data.devices.length === 0)
                usb.appendChild(Demo.el("tr")).appendChild(Demo.el("td", { colspan: "3" }, "No USB device found."));
        });
    }
    listDevices();
});
