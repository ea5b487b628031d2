// Barcode scanning: the shell's camera view covers the window while the camera runs and reports
// every Code 128 barcode it reads; its back button asks the page to stop the camera.
Demo.addSection("Camera and barcodes", function (card, Shell) {
    "use strict";
    if (!Shell.has("startCamera")) {
        card.appendChild(Demo.el("p", { "class": "hint" }, "The camera plugin is not in this build."));
        return;
    }
    var state = Demo.el("p", { "class": "hint" }, "Camera not started.");
    var codes = Demo.el("ol");
    var text = Demo.el("input", { type: "text", value: "Hold a Code 128 barcode in front of the camera",
        size: 50, "aria-label": "text of the camera view" });

    // The camera view is made once per run: a later initialization answers 608, and the view that
    // exists is the one to use.
    function initialized() {
        return Shell.call("initializePlugin", ["Camera", {}]).then(function (answer) {
            if (answer.name !== "initializePluginDone" && answer.data.code !== 608) {
                throw new Error("the camera view could not be made: " + JSON.stringify(answer.data));
            }
        });
    }

    function stop() {
        return Shell.call("stopCamera").then(function (answer) {
            state.textContent = answer.name === "stopCameraDone" ? "Camera stopped." : "The camera could not be stopped.";
        });
    }

    var open = Demo.el("button", {}, "Open the camera");
    open.onclick = function () {
        initialized().then(function () {
            return Shell.call("setCameraText", [text.value]);
        }).then(function () {
            return Shell.call("startCamera");
        }).then(function (answer) {
            state.textContent = answer.name === "startCameraDone" ? "Camera running: the camera view shows." :
                "The camera did not start (is a camera connected and free?).";
        }).catch(function (error) { state.textContent = String(error); });
    };

    // Scans and back-button clicks reach the page without a call of their own.
    Shell.on("barcodeScanned", function (data) {
        codes.appendChild(Demo.el("li", {}, new Date().toLocaleTimeString() + ": " + data.tag));
    });
    Shell.on("cameraClose", function () { stop(); });

    card.appendChild(Demo.el("p", { "class": "hint" },
        "Only Code 128 is read, anywhere in the picture. The view's back button closes it."));
    card.appendChild(text);
    card.appendChild(Demo.el("br"));
    card.appendChild(open);
    card.appendChild(state);
    card.appendChild(Demo.el("h3", {}, "Scanned codes"));
    card.appendChild(codes);
});
