// End-to-end cases of the file-system service, added to the scenarios of cases.js:
//   filesystem  the contents folder's paths, a copy out of the web application's archive, its
//               information, a listing, a temporary copy and the deletion, through the bridge.
//   filesystem-fifo  ten copies onto the FIFO "e2e-fifo" that the test put in the contents folder,
//               with other services called while they run.
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;
    var call = E2E.call;
    var keysOf = E2E.keysOf;

    function caseFileSystem() {
        var content = "blank name content";
        return call("fsContentsRootPath").then(function (a) {
            check("fs-root-path", a.name === "fsContentsRootPathFinish" &&
                keysOf(a.data) === "contents_root_path,documents_path,download_path,home_path,uuid,wrapper_access_path" &&
                /\/contents$/.test(a.data.contents_root_path) && a.data.wrapper_access_path === "/webapp/", a);
            console.log("E2E fs contents=" + a.data.contents_root_path);
            return call("fsItemsCopy", [{
                good: { from: "/webapp/files/a b.txt", to: "copied/a b.txt", location: "Local" },
                missing: { from: "/webapp/files/none.txt", to: "copied/none.txt", location: "local" },
                bad: { from: "/webapp/files/a b.txt", to: "x.txt", location: "elsewhere" },
                temp: { from: "/webapp/sub/dir/data.json", to: "e2e/data.json", type: "temporary" }
            }]);
        }).then(function (a) {
            var d = a.data;
            check("fs-copy-codes", a.name === "fsItemsCopyFinish" && keysOf(d) === "bad,good,missing,temp,uuid" &&
                d.good.code === 0 && d.missing.code === 605 && d.bad.code === 606 && d.temp.code === 0, d);
            check("fs-copy-fields", d.good.filename === "a b.txt" && d.good.size === content.length &&
                /\/contents\/copied\/a b\.txt$/.test(d.good.filepath) && /\/contents\/copied$/.test(d.good.filedir), d.good);
            console.log("E2E fs temporary=" + d.temp.filepath);
            return call("fsItemsInfo", [{ copied: "/copied/a b.txt", missing: "/nothing.txt" }]);
        }).then(function (a) {
            var d = a.data;
            check("fs-info", a.name === "fsItemsInfoFinish" && d.copied.exists === true && d.copied.isDir === false &&
                d.copied.size === content.length && d.copied.file_path === "/copied/a b.txt" &&
                d.missing.exists === false && d.missing.size === 0, d);
            return call("fsItemsList", [{ folder: { path: "/copied" }, none: {} }]);
        }).then(function (a) {
            var d = a.data;
            var names = (d.folder.entries || []).map(function (e) { return e.file_path; }).sort();
            check("fs-list", a.name === "fsItemsListDone" && d.folder.file_path === "/copied" &&
                names.join() === "/a b.txt,/none.txt" && keysOf(d.none) === "", d);
            return call("fsItemsDelete", [{ folder: "/copied", whole: "" }]);
        }).then(function (a) {
            var d = a.data;
            check("fs-delete", a.name === "fsItemsDeleteFinish" && d.folder.existed === true &&
                d.folder.isDir === true && d.folder.isDeleted === true, d);
            check("fs-delete-keeps-contents-folder", d.whole.existed === true && d.whole.isDeleted === false, d.whole);
            return call("fsItemsInfo", [{ copied: "/copied", root: "" }]);
        }).then(function (a) {
            check("fs-deleted", a.data.copied.exists === false && a.data.root.exists === true && a.data.root.isDir === true,
                a.data);
        });
    }

    // Copies onto a FIFO used to wait in open() for a reader, each holding a pool thread: ten of them
    // held the whole pool, and no later call of any service was answered. Other calls are made while
    // the copies are still out; every one must answer.
    function caseFifoTargets() {
        var copies = [];
        for (var i = 0; i < 10; ++i)
            copies.push(call("fsItemsCopy", [{ k: { from: "/webapp/files/a b.txt", to: "e2e-fifo", location: "local" } }]));
        return call("fsItemsInfo", [{ fifo: "/e2e-fifo" }]).then(function (a) {
            check("fs-fifo-info-answers", a.name === "fsItemsInfoFinish" && a.data.fifo.exists === true, a.data);
            return call("fsContentsRootPath");
        }).then(function (a) {
            return call("zipListContents", [a.data.contents_root_path + "/none.zip"]);
        }).then(function (a) {
            check("fs-fifo-zip-answers", a.name.indexOf("zipListContents") === 0, a);
            return Promise.all(copies);
        }).then(function (answers) {
            check("fs-fifo-copies-fail", answers.every(function (a) {
                return a.name === "fsItemsCopyFinish" && a.data.k.code === 605 && keysOf(a.data.k) === "code";
            }), answers.map(function (a) { return a.data; }));
        });
    }

    E2E.scenarios["filesystem-fifo"] = function () {
        return caseFifoTargets().then(E2E.finish);
    };

    E2E.scenarios.filesystem = function () {
        return caseFileSystem().then(E2E.finish);
    };
})();
