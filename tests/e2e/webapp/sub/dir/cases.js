// End-to-end cases of the shell, run inside the real web engine. The harness picks a scenario by
// starting the program with --open-uri=e2e:<scenario>; the page reports each case on the console
// ("E2E case <name> ok" or "E2E case <name> FAIL: <why>"), which the shell writes to its log file,
// and ends the program through exitApplication with 17 when every case passed, 1 otherwise.
(function () {
    "use strict";

    var SUCCESS = 17;
    var FAILURE = 1;
    var failures = 0;
    var answers = [];

    function report(name, ok, why) {
        if (ok) {
            console.log("E2E case " + name + " ok");
        } else {
            failures += 1;
            console.log("E2E case " + name + " FAIL: " + why);
        }
    }

    function check(name, condition, detail) {
        report(name, !!condition, JSON.stringify(detail));
    }

    function finish() {
        console.log("E2E done failures=" + failures);
        Shell.send("exitApplication", [Shell.newUuid(), failures === 0 ? SUCCESS : FAILURE]);
    }

    function delay(ms) {
        return new Promise(function (resolve) { setTimeout(resolve, ms); });
    }

    function waitFor(predicate, ms) {
        var start = Date.now();
        return new Promise(function (resolve) {
            (function poll() {
                if (predicate() || Date.now() - start > ms) {
                    resolve(predicate());
                } else {
                    setTimeout(poll, 20);
                }
            })();
        });
    }

    var semver = /^\d+\.\d+\.\d+$/;

    // Local files answer XMLHttpRequest with status 0; the shell's schemes with 200.
    function loaded(r) {
        return r.status === 200 || (location.protocol === "file:" && r.status === 0);
    }

    function fetchText(path) {
        return new Promise(function (resolve) {
            var xhr = new XMLHttpRequest();
            xhr.open("GET", path);
            xhr.onload = function () { resolve({ status: xhr.status, text: xhr.responseText }); };
            xhr.onerror = function () { resolve({ status: -1, text: "" }); };
            xhr.send();
        });
    }

    // Initializes the Application plugin: held-back events arrive first, then the answer.
    function initializeApplication() {
        return Shell.call("initializePlugin", ["Application", {}]).then(function (answer) {
            var doneAt = answers.findIndex(function (a) { return a.data === answer.data; });
            var eventsBefore = answers.slice(0, doneAt).filter(function (a) {
                return a.name === "applicationEvent";
            });
            return { answer: answer, eventsBefore: eventsBefore };
        });
    }

    function scenarioOf(init) {
        var scenario = "main";
        init.eventsBefore.forEach(function (event) {
            var match = /e2e:([a-z-]+)/.exec(String(event.data.url));
            if (match) {
                scenario = match[1];
            }
        });
        // A page that comes back through the history gets no events again: it marked its
        // scenario in its window's name before it left. Not in its address: a page that changes
        // its address makes the history entry its own, and the way back must reach the entry the
        // program opened.
        var marked = /^e2e:([a-z-]+)/.exec(window.name);
        return marked ? marked[1] : scenario;
    }

    function caseLoad() {
        check("page-query", location.search === "?backend=desktop&platform=win", location.href);
        console.log("E2E page url " + location.href);
        check("page-scheme", location.protocol === "zivzip:" || location.protocol === "zivfile:",
            location.protocol);
        var image = document.getElementById("blank-image");
        return waitFor(function () { return image.complete; }, 5000).then(function () {
            check("asset-blank-image", image.naturalWidth === 7 && image.naturalHeight === 5,
                [image.naturalWidth, image.naturalHeight]);
            return fetchText("sub/dir/data.json");
        }).then(function (r) {
            var parsed = null;
            try { parsed = JSON.parse(r.text); } catch (e) { parsed = null; }
            check("asset-subfolder", loaded(r) && parsed && parsed.depth === 2, r);
            return fetchText("files/a%20b.txt");
        }).then(function (r) {
            check("asset-blank-name", r.text === "blank name content", r);
            return fetchText("files/100%25.txt");
        }).then(function (r) {
            check("asset-percent-name", r.text === "percent name content", r);
            return fetchText("files/missing.txt");
        }).then(function (r) {
            check("asset-missing-fails", r.status !== 200 && r.text === "", r);
            return fetchText("sub/dir/data.json");
        }).then(function (r) {
            check("page-works-after-missing", loaded(r) && r.text.length > 0, r.status);
        });
    }

    function caseBridge(init) {
        var d = init.answer.data;
        check("initializePlugin-application", init.answer.name === "initializePluginDone" &&
            semver.test(d.version.semver) && semver.test(d.shell_app_version) && !!d.uuid, init.answer);
        check("application-events-first", init.eventsBefore.length >= 1 &&
            init.eventsBefore[0].data.className === "QMLFileOpenEvent" &&
            init.eventsBefore[0].data.uuid === undefined, init.eventsBefore);

        return Shell.call("initialize").then(function (a) {
            check("initialize", a.name === "initializeDone" && semver.test(a.data.version.semver) &&
                semver.test(a.data.shell_app_version) &&
                Object.keys(a.data).sort().join() === "shell_app_version,uuid,version", a);
            return Shell.call("initializePlugin", ["storage", {}]);
        }).then(function (a) {
            check("initializePlugin-lowercase-607", a.name === "initializePluginFail" && a.data.code === 607, a);
            return Shell.call("initializePlugin", ["NoSuchPlugin", {}]);
        }).then(function (a) {
            check("initializePlugin-unknown-607", a.name === "initializePluginFail" && a.data.code === 607, a);
            return Shell.call("initializePlugin", ["Zip", {}]);
        }).then(function (a) {
            check("initializePlugin-zip", a.name === "initializePluginDone" &&
                Object.keys(a.data).join() === "uuid", a);
            return Shell.call("applicationInfo");
        }).then(function (a) {
            check("applicationInfo", a.name === "applicationInfoDone" && a.data.name === "Corvane XNB" &&
                /\/bin$/.test(a.data.dir_path) && a.data.file_path.indexOf(a.data.dir_path + "/") === 0 &&
                typeof a.data.display_name === "string", a);
            return Shell.call("getApplicationState");
        }).then(function (a) {
            check("getApplicationState", a.name === "getApplicationStateFinish" &&
                [0, 1, 2, 4].indexOf(a.data.state_code) >= 0, a);
            return Shell.call("setApplicationState", ["active"]);
        }).then(function (a) {
            check("setApplicationState", a.name === "setApplicationStateFinish" && a.data.result === false, a);
            return Shell.call("getMountedDevices");
        }).then(function (a) {
            var devices = a.data.devices || [];
            check("getMountedDevices", a.name === "getMountedDevicesDone" && devices.length >= 1 &&
                devices.every(function (d) {
                    return typeof d.rootPath === "string" && typeof d.bytesTotal === "number" &&
                        typeof d.isReady === "boolean";
                }), a.data.devices && a.data.devices[0]);
            return Shell.call("openApplicationSettings");
        }).then(function (a) {
            check("openApplicationSettings", a.name === "openApplicationSettingsFinish" &&
                Object.keys(a.data).join() === "uuid", a);
            return Shell.call("openUrlPlatformDef", ["nosuchscheme-e2e:nothing"]);
        }).then(function (a) {
            check("openUrlPlatformDef", a.name === "openUrlPlatformDefFinish" &&
                typeof a.data.result === "boolean", a);
            var uuid = Shell.newUuid();
            var seen = [];
            Shell.onAnswer(function (name, data) { if (data.uuid === uuid) { seen.push(name); } });
            Shell.send("finalize", [uuid]);
            Shell.send("finalize", [uuid]);
            return waitFor(function () { return seen.length >= 2; }, 3000).then(function () {
                check("same-uuid-twice", seen.length === 2 && seen[0] === "finalizeDone", seen);
            });
        });
    }

    var scenarios = {
        main: function (init) {
            return caseLoad().then(function () { return caseBridge(init); }).then(finish);
        },
        close: function () {
            var closes = 0;
            Shell.on("onApplicationClose", function (data) {
                closes += 1;
                check("onApplicationClose", Object.keys(data).length === 0, data);
            });
            console.log("E2E waiting for close");
            return waitFor(function () { return closes > 0; }, 30000).then(function () {
                return delay(500);
            }).then(function () {
                check("window-stays-open", closes === 1 && document.visibilityState !== "unloaded", closes);
                finish();
            });
        },
        damaged: function () {
            // The archive lists files/a b.txt but cannot open it.
            return fetchText("files/a%20b.txt").then(function (r) {
                check("damaged-entry-fails", r.status !== 200 && r.text === "", r);
                return fetchText("sub/dir/data.json");
            }).then(function (r) {
                check("page-works-after-damaged", loaded(r) && r.text.length > 0, r.status);
                return Shell.call("initialize");
            }).then(function (a) {
                check("bridge-works-after-damaged", a.name === "initializeDone", a.name);
                finish();
            });
        },
        fullscreen: function () {
            // Each click of the harness toggles full screen; a click is the user gesture it needs.
            var changes = 0;
            document.addEventListener("fullscreenchange", function () {
                changes += 1;
                console.log("E2E fullscreen " + (document.fullscreenElement ? "entered" : "left"));
                if (changes === 2) {
                    delay(200).then(finish);
                }
            });
            document.addEventListener("mousedown", function () {
                if (document.fullscreenElement) {
                    document.exitFullscreen();
                } else {
                    document.documentElement.requestFullscreen().catch(function (error) {
                        report("fullscreen-request", false, String(error));
                    });
                }
            });
            console.log("E2E waiting for clicks");
        },
        kill: function () {
            console.log("E2E waiting for kill");
        },
        second: function () {
            var events = [];
            Shell.on("applicationEvent", function (data) { events.push(data); });
            console.log("E2E waiting for second");
            return waitFor(function () { return events.length > 0; }, 30000).then(function () {
                var url = events.length ? String(events[0].url) : "";
                check("second-instance-event", events.length === 1 &&
                    events[0].className === "QMLFileOpenEvent" && /^file:/.test(url) &&
                    /mytest:open$/.test(url) && events[0].uuid === undefined, events);
                // The harness looks at the window brought to the front meanwhile.
                return delay(3000);
            }).then(function () {
                finish();
            });
        }
    };

    // A bridge call's promise, its arguments after the uuid.
    function call(method, args, options) {
        return Shell.call(method, args || [], options);
    }

    // The sorted keys of an answer's data, to compare an answer's shape in one line.
    // The values the harness put in the URI it started the program with ("--open-uri=e2e:name?k=v&…"),
    // taken from the application events that arrived before the Application plugin was initialized.
    function parameters(init, keys) {
        var found = {};
        init.eventsBefore.forEach(function (event) {
            // The shell hands the URI over as a local file URL, with its "?" escaped.
            var url = decodeURIComponent(String(event.data.url));
            keys.forEach(function (key) {
                var match = new RegExp("[?&]" + key + "=([^&]*)").exec(url);
                if (match) {
                    found[key] = match[1];
                }
            });
        });
        return found;
    }

    function parameter(init, key) {
        return parameters(init, [key])[key] || "";
    }

    function keysOf(data) {
        return Object.keys(data).sort().join();
    }

    // Further scenarios (storage-cases.js and the other *-cases.js) join through this object before
    // the page has loaded.
    window.E2E = { check: check, finish: finish, report: report, scenarios: scenarios, call: call, keysOf: keysOf,
                   parameter: parameter, parameters: parameters };

    window.addEventListener("load", function () {
        Shell.onAnswer(function (name, data) { answers.push({ name: name, data: data }); });
        Shell.on("applicationStateChanged", function (data) {
            console.log("E2E state " + JSON.stringify(data));
        });
        Shell.connect().then(initializeApplication).then(function (init) {
            var scenario = scenarioOf(init);
            console.log("E2E scenario " + scenario);
            return (scenarios[scenario] || scenarios.main)(init);
        }).catch(function (error) {
            report("unexpected", false, String(error && error.stack || error));
            finish();
        });
    });
})();
