// End-to-end cases of the program's end, added to the scenarios of cases.js:
//   exit-busy    starts packing a folder the harness made endless to read (dir=, huge sparse files)
//                into a zip archive on the thread pool, then asks the program to end with exit code
//                0 while that job runs.
//   exit-again   ends at once with the success code: a start after the busy one.
(function () {
    "use strict";

    var E2E = window.E2E;

    var parameter = E2E.parameter;

    E2E.scenarios["exit-busy"] = function (init) {
        var folder = parameter(init, "dir");
        E2E.check("exit-busy-parameters", folder.length > 0, folder);
        // Never answered before the end: the job outlives the program.
        Shell.call("zipCompressDirectory", ["e2e/huge.zip", folder]).then(function (a) {
            console.log("E2E zip answered " + a.name);
        });
        console.log("E2E exit while zipping");
        Shell.send("exitApplication", [Shell.newUuid(), 0]);
    };

    E2E.scenarios["exit-again"] = function () {
        E2E.finish();
    };
})();
