// End-to-end cases of the PDF and USB device services, added to the scenarios of cases.js:
//   devices   a PDF written and refused, the USB list, and the dispatcher-only operations that the
//             page must not reach. The PDF's markup names an image the harness wrote (png=), a FIFO
//             (fifo=), /dev/zero and the program's own descriptors: only the image is read, and
//             nothing waits; an output name that is a FIFO (outfifo=, in the temporary folder)
//             fails at once.
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;
    var keysOf = E2E.keysOf;

    // The value of `key` in the query of the --open-uri argument.
    var parameter = E2E.parameter;

    function ownDescriptors() {
        var markup = "";
        for (var fd = 0; fd < 64; fd += 1) {
            markup += "<img src=\"/proc/self/fd/" + fd + "\">";
        }
        return markup;
    }

    function casePdfResources(init) {
        var png = parameter(init, "png");
        var fifo = parameter(init, "fifo");
        var body = "<p>Resources</p><img src=\"" + png + "\"><img src=\"" + fifo + "\">" +
            "<img src=\"file://" + fifo + "\"><img src=\"/dev/zero\">" + ownDescriptors();
        return Shell.call("pdfGenerate", [body, "e2e resources.pdf"]).then(function (a) {
            check("pdf-resources", png && fifo && a.name === "pdfGenerateDone" &&
                /\/e2e%20resources\.pdf$/.test(a.data.outputLocation), a);
            return Shell.call("pdfGenerate", ["<p>x</p>", parameter(init, "outfifo")]);
        }).then(function (a) {
            check("pdf-output-fifo", a.name === "pdfGenerateFail" && keysOf(a.data) === "uuid", a);
        });
    }

    function caseDevices() {
        return Shell.call("pdfGenerate", ["<h1>E2E PDF</h1><p>Written through the bridge</p>", "e2e report.pdf"])
            .then(function (a) {
                check("pdf-done", a.name === "pdfGenerateDone" && keysOf(a.data) === "outputLocation,uuid" &&
                    typeof a.data.outputLocation === "string" &&
                    /^file:\/\/\/.*\/e2e%20report\.pdf$/.test(a.data.outputLocation), a);
                return Shell.call("pdfGenerate", ["<p>x</p>", "no/such/folder/x.pdf"]);
            }).then(function (a) {
                check("pdf-missing-folder", a.name === "pdfGenerateFail" && keysOf(a.data) === "uuid", a);
                return Shell.call("getUSBDevices");
            }).then(function (a) {
                check("usb-list", a.name === "getUSBDevicesDone" && keysOf(a.data) === "devices,uuid" &&
                    Array.isArray(a.data.devices) && a.data.devices.every(function (d) {
                        return keysOf(d) === "idProduct,idVendor,manufacturer,product,serialNumber";
                    }), a);
                check("dispatcher-only-unreachable", ["permissionCheckStatus", "permissionRequestAccess",
                    "requestReview"].every(function (name) { return !Shell.has(name); }), "");
            });
    }

    E2E.scenarios.devices = function (init) {
        return caseDevices().then(function () { return casePdfResources(init); }).then(E2E.finish);
    };
})();
