// End-to-end cases of the download service, added to the scenarios of cases.js:
//   downloads:<port>   downloads from the harness's HTTP server on 127.0.0.1:<port>: one into the
//                      contents folder with its progress, an HTTP error, a target that exists
//                      already, and an abort while a download runs.
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;

    function isEnd(name) {
        return name === "fileDownloadFinish" || name === "fileDownloadError";
    }

    // Downloads and settles with {end, progress}: the end answer and every progress before it.
    function download(url, relFilePath, fileName, onProgress) {
        var progress = [];
        return Shell.call("downloadFile", [url, relFilePath, fileName], {
            until: function (name) { return isEnd(name); },
            onEach: function (name, data) {
                if (name === "fileDownloadProgress") {
                    progress.push(data);
                    if (onProgress) {
                        onProgress(data);
                    }
                }
            }
        }).then(function (end) { return { end: end, progress: progress }; });
    }

    function caseDownloads(base) {
        return download(base + "/body?size=100000", "/e2e", "file.bin").then(function (r) {
            var last = r.progress[r.progress.length - 1] || {};
            check("download-finish", r.end.name === "fileDownloadFinish" &&
                r.end.data.downloaded_path === "/e2e/file.bin", r.end);
            check("download-progress", r.progress.length > 0 && last.total === 100000 &&
                last.progress === 100000 && r.progress.every(function (p) { return p.total === 100000; }), last);
            return download(base + "/status/404", "/e2e", "missing.bin");
        }).then(function (r) {
            check("download-http-error", r.end.name === "fileDownloadError" && r.end.data.code === 999, r.end);
            return download(base + "/body?size=10", "/e2e", "file.bin");
        }).then(function (r) {
            check("download-target-exists", r.end.name === "fileDownloadError" && r.end.data.code === 602, r.end);
            var order = [];
            var started;
            var running = new Promise(function (resolve) { started = resolve; });
            var held = download(base + "/hold/e2e-abort?size=50000", "/e2e", "aborted.bin", function () {
                started();
            }).then(function (r) { order.push(r.end.name + ":" + r.end.data.code); return r; });
            return running.then(function () {
                return Shell.call("abortDownloadFile");
            }).then(function (a) {
                order.push(a.name);
                return held;
            }).then(function () {
                check("download-abort", order.join() === "fileDownloadAbort,fileDownloadError:607", order);
            });
        });
    }

    E2E.scenarios.downloads = function (init) {
        var port = "";
        init.eventsBefore.forEach(function (event) {
            var match = /e2e:downloads:(\d+)/.exec(String(event.data.url));
            if (match) {
                port = match[1];
            }
        });
        return caseDownloads("http://127.0.0.1:" + port).then(E2E.finish);
    };
})();
