// The demo page: connects to the shell, shows what the bridge answers and lets plugin sections
// add themselves. A section is a function that receives the section element and Shell, e.g.
//   Demo.addSection("Storage", function (card, Shell) { ... });
(function (global) {
    "use strict";

    var sections = [];
    var checks = []; // further self-test checks of the sections: {name, run -> promise of "" or a failure}
    var pluginNames = ["Storage", "Application", "Camera", "Network", "AudioRecorder", "AudioPlayer",
        "FileDownloader", "FileSystem", "Hardware", "Zip", "Archive", "Pdf", "Permission", "Review"];
    // The bridge methods of each plugin; a method appears once the plugin has joined the build.
    var pluginOperations = {
        Storage: ["dbSql", "dbSqlBatch", "dbTransaction", "dbCommit", "dbRollback", "saveDBItem",
            "saveDBItems", "loadDBItem", "loadDBItems", "removeDBItems", "getDBKeys"],
        Application: ["applicationInfo", "getApplicationState", "setApplicationState"],
        Camera: ["startCamera", "stopCamera", "setCameraText"],
        Network: ["checkNetworkStatus"],
        AudioRecorder: ["recordAudio", "audioRecordSettings", "setAudioRecordSettings",
            "audioRecordStatus", "setAudioRecordStatus"],
        AudioPlayer: ["playMedia", "setMediaStatus", "mediaStatus"],
        FileDownloader: ["downloadFile", "abortDownloadFile"],
        FileSystem: ["fsItemsInfo", "fsItemsDelete", "fsItemsCopy", "fsItemsList", "fsContentsRootPath"],
        Hardware: ["getUSBDevices"],
        Zip: ["zipAddFiles", "zipReadFiles", "zipCompressDirectory", "zipListContents", "zipExtractFiles"],
        Archive: ["archiveUnzip", "abortArchiveUnzip"],
        Pdf: ["pdfGenerate"],
        Permission: [],
        Review: []
    };

    function el(tag, attrs, text) {
        var node = document.createElement(tag);
        Object.keys(attrs || {}).forEach(function (key) { node.setAttribute(key, attrs[key]); });
        if (text !== undefined) {
            node.textContent = text;
        }
        return node;
    }

    function fillList(dl, map) {
        dl.textContent = "";
        Object.keys(map).forEach(function (key) {
            var value = map[key];
            dl.appendChild(el("dt", {}, key));
            dl.appendChild(el("dd", {}, typeof value === "object" ? JSON.stringify(value) : String(value)));
        });
    }

    function log(name, data) {
        var item = el("li", {}, name + " " + JSON.stringify(data));
        var list = document.getElementById("log");
        list.insertBefore(item, list.firstChild);
        while (list.children.length > 200) {
            list.removeChild(list.lastChild);
        }
    }

    // The text of an answer as a section shows it: its name, what each code means, its fields.
    function summary(answer) {
        var data = answer.data || {};
        var lines = [answer.name];
        if (typeof data.code === "number" && data.code !== 0) {
            lines[0] += ": " + Codes.describe(answer.name, data.code);
        }
        Object.keys(data).forEach(function (key) {
            var item = data[key];
            if (item && typeof item === "object" && typeof item.code === "number" && item.code !== 0) {
                lines.push(key + ": " + Codes.describe(answer.name, item.code));
            }
        });
        var fields = {};
        Object.keys(data).forEach(function (key) {
            if (key !== "uuid") {
                fields[key] = data[key];
            }
        });
        if (Object.keys(fields).length) {
            lines.push(JSON.stringify(fields, null, 2));
        }
        return lines.join("\n");
    }

    // Shows an answer ({name, data}), a text or an Error in a result element.
    function show(result, outcome) {
        var failed = outcome instanceof Error ||
            (outcome && outcome.name !== undefined && Codes.isError(outcome.name, outcome.data));
        var perKeyFailure = outcome && outcome.data && Object.keys(outcome.data).some(function (key) {
            var item = outcome.data[key];
            return item && typeof item === "object" && typeof item.code === "number" && item.code !== 0;
        });
        result.textContent = outcome instanceof Error ? String(outcome)
            : typeof outcome === "string" ? outcome : summary(outcome);
        result.className = "result " + (failed || perKeyFailure ? "fail" : "ok");
        result.setAttribute("data-state", failed || perKeyFailure ? "error" : "answer");
        return outcome;
    }

    // A button with its own result beside it. `run` returns a promise of an answer ({name, data}),
    // of a text, or of nothing (the action shows its result itself). A new click clears the last
    // result first, so an answer on screen always belongs to the latest call. `main` marks the
    // section's main button (the demo's self-test clicks it).
    function action(parent, text, run, main) {
        var row = el("div", { "class": "action" });
        var button = el("button", {}, text);
        var result = el("pre", { "class": "result", "data-state": "idle" });
        if (main) {
            button.setAttribute("data-main", "true");
        }
        button.onclick = function () {
            result.textContent = "\u2026";
            result.className = "result wait";
            result.setAttribute("data-state", "waiting");
            Promise.resolve().then(run).then(function (outcome) {
                if (outcome !== undefined && outcome !== null) {
                    show(result, outcome);
                } else if (result.getAttribute("data-state") === "waiting") {
                    show(result, "done");
                }
            }).catch(function (error) {
                show(result, error instanceof Error ? error : new Error(String(error)));
            });
        };
        row.appendChild(button);
        row.appendChild(result);
        parent.appendChild(row);
        return { button: button, result: result };
    }

    // Clicks each section's main button in turn and checks that an answer, not an error, shows
    // beside it; reported on the console (the program's log) as "DEMO selftest ...".
    function selfTest(downloadPort) {
        if (downloadPort) {
            document.getElementById("download-url").value = "http://127.0.0.1:" + downloadPort + "/body?size=20000";
        }
        var failures = 0;
        var chain = Promise.resolve();
        Array.prototype.forEach.call(document.querySelectorAll("#sections .card"), function (card) {
            var title = card.querySelector("h2").textContent;
            var button = card.querySelector("button[data-main]");
            if (!button) {
                return;
            }
            var result = button.parentNode.querySelector(".result");
            chain = chain.then(function () {
                button.click();
                return new Promise(function (resolve) {
                    var started = Date.now();
                    (function poll() {
                        var state = result.getAttribute("data-state");
                        if (state === "answer" || state === "error" || Date.now() - started > 60000) {
                            resolve(state);
                        } else {
                            setTimeout(poll, 100);
                        }
                    })();
                });
            }).then(function (state) {
                var ok = state === "answer";
                failures += ok ? 0 : 1;
                console.log("DEMO selftest " + title + (ok ? " ok" : " FAIL") + ": " +
                    result.textContent.split("\n")[0]);
            });
        });
        checks.forEach(function (check) {
            chain = chain.then(function () {
                return Promise.resolve().then(function () { return check.run(downloadPort); })
                    .catch(function (error) { return String(error); });
            }).then(function (failure) {
                failures += failure ? 1 : 0;
                console.log("DEMO selftest " + check.name + (failure ? " FAIL: " + failure : " ok: checked"));
            });
        });
        return chain.then(function () {
            console.log("DEMO selftest done failures=" + failures);
            Shell.send("exitApplication", [Shell.newUuid(), failures === 0 ? 17 : 1]);
        });
    }

    // "--open-uri=demo:show=<section title>" scrolls that section into view and clicks its main
    // button (for screenshots);
    // "--open-uri=demo:selftest[=<port>]" runs the self-test, downloading from 127.0.0.1:<port>.
    function onEvent(ready) {
        return function (data) {
            var text = decodeURIComponent(String(data.url || ""));
            var match = /demo:(show|selftest)(?:=(.*))?$/.exec(text);
            if (!match) {
                return;
            }
            ready.then(function () {
                if (match[1] === "selftest") {
                    return selfTest(match[2]);
                }
                var shown = Array.prototype.filter.call(document.querySelectorAll(".card"), function (card) {
                    return card.querySelector("h2").textContent === match[2];
                })[0];
                var main = shown && shown.querySelector("button[data-main]");
                if (shown) {
                    shown.classList.add("shown");
                    window.scrollTo(0, shown.offsetTop - 8);
                }
                // With its main button's answer on screen.
                var result = main && main.parentNode.querySelector(".result");
                if (main) {
                    main.click();
                }
                var started = Date.now();
                (function poll() {
                    if (result && result.getAttribute("data-state") === "waiting" && Date.now() - started < 20000) {
                        setTimeout(poll, 100);
                        return;
                    }
                    window.scrollTo(0, shown ? shown.offsetTop - 8 : 0);
                    console.log("Corvane XNB demo showing " + match[2]);
                })();
            });
        };
    }

    function setStatus(text, kind) {
        var status = document.getElementById("status");
        status.textContent = text;
        status.className = kind || "";
    }

    function showPlugins() {
        var body = document.querySelector("#plugins tbody");
        var chain = Promise.resolve();
        pluginNames.forEach(function (name) {
            var row = el("tr");
            var state = el("td", { "class": "wait" }, "waiting");
            var operations = pluginOperations[name].filter(Shell.has);
            row.appendChild(el("td", {}, name));
            row.appendChild(state);
            row.appendChild(el("td", {}, operations.length ? operations.join(", ") :
                (pluginOperations[name].length ? "not in this build yet" : "none on the bridge")));
            body.appendChild(row);
            chain = chain.then(function () {
                return Shell.call("initializePlugin", [name, {}]).then(function (answer) {
                    // 608: a section made the plugin's device object first; it is ready all the same.
                    var already = answer.name === "initializePluginFail" && answer.data.code === 608;
                    var ok = answer.name === "initializePluginDone" || already;
                    state.className = ok ? "ok" : "fail";
                    state.textContent = already ? "ready (made by its section)" : ok ? "ready"
                        : answer.name + " " + JSON.stringify(answer.data);
                });
            });
        });
        return chain;
    }

    var Demo = {
        el: el,
        fillList: fillList,
        log: log,
        action: action,
        show: show,

        addSection: function (title, build) {
            sections.push({ title: title, build: build });
        },

        // A further check for the self-test: `run(port)` returns a promise of "" when it passed,
        // else of what went wrong.
        addCheck: function (name, run) {
            checks.push({ name: name, run: run });
        },

        start: function () {
            Shell.onAnswer(log);
            Shell.connect().then(function () {
                setStatus("Connected to the shell");
                sections.forEach(function (section) {
                    var card = el("section", { "class": "card" });
                    card.appendChild(el("h2", {}, section.title));
                    document.getElementById("sections").appendChild(card);
                    section.build(card, Shell);
                });
                Shell.on("onApplicationClose", function () {
                    document.getElementById("close-dialog").hidden = false;
                });
                document.getElementById("close-leave").onclick = function () {
                    Shell.send("exitApplication", [Shell.newUuid(), 0]);
                };
                document.getElementById("close-stay").onclick = function () {
                    document.getElementById("close-dialog").hidden = true;
                };
                var markReady;
                var ready = new Promise(function (resolve) { markReady = resolve; });
                Shell.on("applicationEvent", onEvent(ready));
                return Shell.call("initialize").then(function (answer) {
                    fillList(document.getElementById("bridge-info"), {
                        "bridge version": answer.data.version.semver,
                        "program version": answer.data.shell_app_version
                    });
                    return showPlugins();
                }).then(function () {
                    markReady();
                    // Read by scripts/screenshot.sh (the page's console reaches the shell's log).
                    console.log("Corvane XNB demo ready");
                });
            }).catch(function (error) {
                setStatus(String(error), "fail");
                console.error(String(error));
            });
        }
    };

    global.Demo = Demo;
    global.addEventListener("load", function () { Demo.start(); });
})(this);
