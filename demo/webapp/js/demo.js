// The demo page: connects to the shell, shows what the bridge answers and lets plugin sections
// add themselves. A section is a function that receives the section element and Shell, e.g.
//   Demo.addSection("Storage", function (card, Shell) { ... });
(function (global) {
    "use strict";

    var sections = [];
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

        addSection: function (title, build) {
            sections.push({ title: title, build: build });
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
                return Shell.call("initialize").then(function (answer) {
                    fillList(document.getElementById("bridge-info"), {
                        "bridge version": answer.data.version.semver,
                        "program version": answer.data.shell_app_version
                    });
                    return showPlugins();
                }).then(function () {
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
