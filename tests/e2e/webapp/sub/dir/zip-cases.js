// End-to-end cases of the zip service, added to the scenarios of cases.js:
//   zip        write an archive beside the program, list it, read it back, extract an entry into
//              the contents folder, pack that folder and list the packed archive.
//   zipother   read archives that the test wrote with other tools into "other/" beside the program:
//              text, binary, NUL and too large entries, an archive without entries, code page 437
//              names.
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

    // A binary entry reaches the page by extraction: the extracted file is loaded as bytes.
    function loadBytes(path) {
        return new Promise(function (resolve) {
            var xhr = new XMLHttpRequest();
            xhr.open("GET", "zivfile://" + encodeURI(path));
            xhr.responseType = "arraybuffer";
            xhr.onload = function () { resolve(xhr.response ? xhr.response.byteLength : -1); };
            xhr.onerror = function () { resolve(-1); };
            xhr.send();
        });
    }

    function caseZipOther() {
        var other = "";

        return call("applicationInfo").then(function (a) {
            other = a.data.dir_path + "/other/";
            return call("zipReadFiles", [other + "entries.zip",
                { text: "text.txt", binary: "random.bin", nul: "nul.txt", big: "big.txt" }]);
        }).then(function (a) {
            var d = a.data;
            check("zip-read-text", a.name === "zipReadFilesDone" && d.text.code === 0 &&
                d.text.data === "Gr\u00fc\u00dfe, \u4e16\u754c \u2603\n", d.text);
            // A failed item's data is empty (null on the page).
            check("zip-read-binary", d.binary.code === -106 && !d.binary.data, d.binary.code);
            check("zip-read-nul", d.nul.code === -106 && !d.nul.data, d.nul);
            check("zip-read-too-large", d.big.code === -107 && !d.big.data, d.big.code);
            return call("zipExtractFiles", [other + "entries.zip",
                { binary: { source: "random.bin", target: "e2e/random.bin" } }]);
        }).then(function (a) {
            check("zip-extract-binary", a.name === "zipExtractFilesDone" && a.data.binary.code === 0, a);
            return loadBytes(a.data.binary.path || "");
        }).then(function (length) {
            check("zip-load-binary", length === 300000, length);
            return call("zipReadFiles", [other + "empty.zip", { a: "a.txt" }]);
        }).then(function (a) {
            check("zip-read-empty", a.name === "zipReadFilesDone" && a.data.a.code === -100 && !a.data.a.data, a);
            return call("zipExtractFiles", [other + "empty.zip", { a: { source: "a.txt", target: "e2e/a.txt" } }]);
        }).then(function (a) {
            check("zip-extract-empty", a.name === "zipExtractFilesDone" && a.data.a.code === -100, a);
            return call("zipListContents", [other + "empty.zip"]);
        }).then(function (a) {
            check("zip-list-empty", a.name === "zipListContentsDone" && a.data.data.length === 0, a);
            return call("zipListContents", [other + "cp437.zip"]);
        }).then(function (a) {
            check("zip-list-cp437", a.name === "zipListContentsDone" &&
                namesOf(a.data.data) === "Gr\u00f6\u00dfe.txt,Gr\u00fc\u00dfe.txt", a);
            return call("zipReadFiles", [other + "cp437.zip", { o: "Gr\u00f6\u00dfe.txt", u: "Gr\u00fc\u00dfe.txt" }]);
        }).then(function (a) {
            check("zip-read-cp437", a.name === "zipReadFilesDone" && a.data.o.data === "eins" && a.data.u.data === "zwei", a);
        });
    }

    E2E.scenarios.zip = function () {
        return caseZip().then(E2E.finish);
    };
    E2E.scenarios.zipother = function () {
        return caseZipOther().then(E2E.finish);
    };
})();
