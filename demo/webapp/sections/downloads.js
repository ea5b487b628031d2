// Downloads into the contents folder: a progress bar per download (five run at once, the rest
// wait), one end each, and an abort of the running ones.
Demo.addSection("Downloads", function (card, Shell) {
    "use strict";
    var url = Demo.el("input", { type: "url", size: 60, "aria-label": "URL", placeholder: "https://…", id: "download-url",
        value: "https://www.debian.org/index.en.html" });
    var folder = Demo.el("input", { type: "text", value: "/downloads", "aria-label": "folder in the contents folder",
        placeholder: "/folder" });
    var name = Demo.el("input", { type: "text", value: "debian.html", "aria-label": "file name",
        placeholder: "file name" });
    var list = Demo.el("table");
    var count = 0;

    function sizeText(bytes) {
        return bytes >= 1048576 ? (bytes / 1048576).toFixed(1) + " MB" : Math.round(bytes / 1024) + " kB";
    }

    // One row: file name, progress bar and state. A length of 0 means the server sent none: the bar
    // then shows no fill, only the bytes so far.
    function addRow(fileName) {
        var row = Demo.el("tr");
        var bar = Demo.el("progress", { max: "1" });
        var state = Demo.el("td", {}, "starting");
        row.appendChild(Demo.el("td", {}, fileName));
        row.appendChild(Demo.el("td")).appendChild(bar);
        row.appendChild(state);
        list.appendChild(row);
        lastRow = { bar: bar, state: state };
        return {
            progress: function (data) {
                if (data.total === 0 && data.progress === 0) {
                    state.textContent = "waiting";
                    return;
                }
                if (data.total > 0) {
                    bar.max = data.total;
                    bar.value = data.progress;
                    state.textContent = sizeText(data.progress) + " of " + sizeText(data.total);
                } else {
                    bar.removeAttribute("value");
                    state.textContent = sizeText(data.progress);
                }
            },
            end: function (answer) {
                if (answer.name === "fileDownloadFinish") {
                    bar.value = bar.max;
                    state.textContent = "saved as " + answer.data.downloaded_path;
                } else {
                    // The bar stops, empty: what arrived before the error (a 404 page, say) is no
                    // part of the file.
                    bar.max = 1;
                    bar.value = 0;
                    bar.className = "fail";
                    state.textContent = Codes.describe(answer.name, answer.data.code);
                }
                return answer;
            }
        };
    }

    // Each row keeps its bar and state for the self-test.
    var lastRow = null;

    function start() {
        count += 1;
        // Each further download of the same name gets a number, since an existing file is never replaced.
        var fileName = count === 1 ? name.value : name.value.replace(/(\.[^.]*)?$/, "-" + count + "$1");
        var row = addRow(fileName);
        return Shell.call("downloadFile", [url.value, folder.value, fileName], {
            until: function (n) { return n === "fileDownloadFinish" || n === "fileDownloadError"; },
            onEach: function (n, data) {
                if (n === "fileDownloadProgress")
                    row.progress(data);
            }
        }).then(row.end);
    }

    card.appendChild(url);
    card.appendChild(Demo.el("br"));
    card.appendChild(folder);
    card.appendChild(name);
    card.appendChild(Demo.el("br"));
    Demo.action(card, "Download", start, true);
    // An HTTP error: the bar stops empty (what the server sent is no part of the file) and the
    // row says what the code means.
    Demo.addCheck("a failed download", function (port) {
        var before = url.value;
        url.value = "http://127.0.0.1:" + port + "/status/404";
        var ended = start();
        url.value = before;
        return ended.then(function (answer) {
            var row = lastRow;
            if (answer.name !== "fileDownloadError" || answer.data.code !== 999)
                return "answered " + answer.name + " " + JSON.stringify(answer.data);
            if (!row.bar.hasAttribute("value") || row.bar.value !== 0 || row.bar.className !== "fail")
                return "the bar did not stop empty";
            return row.state.textContent.indexOf("error 999: failed") === 0 ? "" : "the row shows " + row.state.textContent;
        });
    });
    Demo.action(card, "Download seven at once", function () {
        var all = [];
        for (var i = 0; i < 7; i++)
            all.push(start());
        return Promise.all(all).then(function (answers) {
            var saved = answers.filter(function (a) { return a.name === "fileDownloadFinish"; }).length;
            return saved + " of 7 saved; each row says how it ended";
        });
    });
    Demo.action(card, "Abort running downloads", function () { return Shell.call("abortDownloadFile"); });
    card.appendChild(list);
});
