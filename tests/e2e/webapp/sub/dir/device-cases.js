// End-to-end cases of the PDF and USB device services, added to the scenarios of cases.js:
//   devices   a PDF written and refused, the USB list, and the dispatcher-only operations that the
//             page must not reach.
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;
    var keysOf = E2E.keysOf;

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

    E2E.scenarios.devices = function () {
        return caseDevices().then(E2E.finish);
    };
})();
