// End-to-end cases of the zip service, added to the scenarios of cases.js:
//   zip   write an archive beside the program, list it, read it back, extract an entry into the
//         contents folder, pack that folder and list the packed archive.
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;
    var call = E2E.call;
    var keysOf = E2E.keysOf;

    function namesOf(list) {
        return list.map(function (entry) { return entry.zipPath; }).sort().join();
    }

    function caseZip() {
        var archive = "";
        var contents = "";

        return call("applicationInfo").then(function (a) {
            archive = a.data.dir_path + "/e2e-made.zip";
            return call("zipAddFiles", [archive, "CREATE", {
                greeting: { path: "hello.txt", data: "Hello from the page" },
                config: { type: "path", path: "settings/zivshell.config", data: a.data.dir_path + "/zivshell.config" },
                wrongType: { type: "Raw", path: "never.txt", data: "x" }
            }]);
        }).then(function (a) {
            check("zip-add", a.name === "zipAddFilesDone" && keysOf(a.data) === "config,greeting,uuid,wrongType" &&
                a.data.greeting.code === 0 && a.data.config.code === 0 && a.data.wrongType.code === -102, a);
            return call("zipAddFiles", [archive, "append", {}]);
        }).then(function (a) {
            check("zip-add-bad-mode", a.name === "zipAddFilesFail" && a.data.code === -102, a);
            return call("zipListContents", [archive]);
        }).then(function (a) {
            check("zip-list", a.name === "zipListContentsDone" && namesOf(a.data.data) === "hello.txt,settings/zivshell.config" &&
                a.data.data.every(function (e) { return e.isDir === false && e.crc > 0; }), a);
            return call("zipReadFiles", [archive, { one: "hello.txt", none: "absent.txt" }]);
        }).then(function (a) {
            check("zip-read", a.name === "zipReadFilesDone" && a.data.one.code === 0 &&
                a.data.one.data === "Hello from the page" && a.data.none.code === -100, a);
            return call("zipExtractFiles", [archive, { out: { source: "hello.txt", target: "e2e/unpacked/hello.txt" },
                                                       missing: { source: "absent.txt", target: "e2e/absent.txt" } }]);
        }).then(function (a) {
            var path = a.data.out && a.data.out.path || "";
            contents = path.slice(0, path.length - "/e2e/unpacked/hello.txt".length);
            check("zip-extract", a.name === "zipExtractFilesDone" && a.data.out.code === 0 &&
                /\/contents\/e2e\/unpacked\/hello\.txt$/.test(path) && keysOf(a.data.missing) === "code" &&
                a.data.missing.code === -100, a);
            return call("zipCompressDirectory", ["e2e/packed.zip", contents + "/e2e/unpacked"]);
        }).then(function (a) {
            check("zip-compress", a.name === "zipCompressDirectoryDone" && keysOf(a.data) === "uuid", a);
            return call("zipListContents", [contents + "/e2e/packed.zip"]);
        }).then(function (a) {
            check("zip-list-packed", a.name === "zipListContentsDone" && namesOf(a.data.data) === "hello.txt", a);
            return call("zipListContents", [contents + "/no/such.zip"]);
        }).then(function (a) {
            check("zip-list-missing", a.name === "zipListContentsFail" && typeof a.data.code === "number" &&
                a.data.code !== 0, a);
        });
    }

    E2E.scenarios.zip = function () {
        return caseZip().then(E2E.finish);
    };
})();
