// End-to-end cases of unpacking, added to the scenarios of cases.js:
//   unpack  unpacks the 120-entry archive the harness put at /downloads/many.zip of the contents
//           folder into /unpacked with its progress, fails on a missing archive, and runs two
//           unpackings at once, each answered only under its own uuid.
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;
    var keysOf = E2E.keysOf;

    // One unpacking to its end; the progress answers are gathered on the way.
    function unzip(archive, target) {
        var progress = [];
        var uuid = null;
        return Shell.call("archiveUnzip", [archive, target], {
            until: function (name) { return name !== "archiveUnzipProgress"; },
            onEach: function (name, data) {
                uuid = data.uuid;
                if (name === "archiveUnzipProgress") {
                    progress.push(data);
                }
            }
        }).then(function (answer) {
            answer.progress = progress;
            answer.uuid = uuid;
            return answer;
        });
    }

    function progressOf(answer) {
        return answer.progress.map(function (p) { return p.progress; }).join();
    }

    function caseUnpack() {
        return Shell.call("initializePlugin", ["Archive", {}]).then(function (a) {
            check("unpack-init", a.name === "initializePluginDone" && keysOf(a.data) === "uuid", a);
            return unzip("/downloads/many.zip", "/unpacked");
        }).then(function (a) {
            check("unpack-finish", a.name === "archiveUnzipFinish" &&
                keysOf(a.data) === "extracted_path,file_path,target_path,uuid" &&
                a.data.file_path === "/downloads/many.zip" && a.data.extracted_path === "/unpacked", a);
            check("unpack-progress", progressOf(a) === "0,1,51,101,120" && a.progress.every(function (p) {
                return p.total === 120 && keysOf(p) === "file_path,progress,target_path,total,uuid";
            }), a.progress);
            return unzip("/downloads/none.zip", "/unpacked-missing");
        }).then(function (a) {
            check("unpack-missing", a.name === "archiveUnzipError" && a.data.code === 1 &&
                keysOf(a.data) === "code,file_path,target_path,uuid", a);
            return Promise.all([unzip("/downloads/many.zip", "/twice"), unzip("/downloads/none.zip", "/twice-missing")]);
        }).then(function (both) {
            check("unpack-two-at-once", both[0].name === "archiveUnzipFinish" && progressOf(both[0]) === "0,1,51,101,120" &&
                both[1].name === "archiveUnzipError" && both[1].data.code === 1 && both[1].progress.length === 0, both);
        });
    }

    E2E.scenarios.unpack = function () {
        return caseUnpack().then(E2E.finish);
    };
})();
