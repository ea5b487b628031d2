// End-to-end cases of the camera service on a machine without a camera device, added to the
// scenarios of cases.js:
//   camera   start and stop fail before and after the initialization, which makes the camera view
//            once (a second one is refused with 608); the text is always taken; the web view stays
//            shown, as the camera never becomes active.
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;
    var keysOf = E2E.keysOf;

    function caseCamera() {
        return Shell.call("startCamera").then(function (a) {
            check("camera-start-before-init", a.name === "startCameraFail" && keysOf(a.data) === "uuid", a);
            return Shell.call("stopCamera");
        }).then(function (a) {
            check("camera-stop-before-init", a.name === "stopCameraFail" && keysOf(a.data) === "uuid", a);
            return Shell.call("setCameraText", ["Before the view"]);
        }).then(function (a) {
            check("camera-text-before-init", a.name === "setCameraTextDone" && keysOf(a.data) === "uuid", a);
            return Shell.call("initializePlugin", ["Camera", {}]);
        }).then(function (a) {
            check("camera-init", a.name === "initializePluginDone" && keysOf(a.data) === "uuid", a);
            return Shell.call("startCamera");
        }).then(function (a) {
            check("camera-start-without-device", a.name === "startCameraFail" && keysOf(a.data) === "uuid", a);
            check("camera-web-view-shown", document.visibilityState === "visible", document.visibilityState);
            return Shell.call("stopCamera");
        }).then(function (a) {
            check("camera-stop-without-device", a.name === "stopCameraFail" && keysOf(a.data) === "uuid", a);
            return Shell.call("setCameraText", ["Hold the code in front of the camera"]);
        }).then(function (a) {
            check("camera-text", a.name === "setCameraTextDone" && keysOf(a.data) === "uuid", a);
            return Shell.call("initializePlugin", ["Camera", {}]);
        }).then(function (a) {
            check("camera-init-again-608", a.name === "initializePluginFail" && keysOf(a.data) === "code,uuid" &&
                a.data.code === 608, a);
        });
    }

    E2E.scenarios.camera = function () {
        return caseCamera().then(E2E.finish);
    };
})();
