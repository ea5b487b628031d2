// Promise-based access to the shell's bridge object "shellInterface".
//
//   Shell.connect().then(function () { return Shell.call("initialize"); })
//        .then(function (answer) { console.log(answer.name, answer.data.version.semver); });
//
// Every call gets a fresh uuid; the promise settles with the first answer that carries it
// ({name, data}). Answers without a uuid (application events, state changes, "onApplicationClose")
// reach the listeners registered with Shell.on(name, fn). Shell.onAnswer(fn) sees every answer.
(function (global) {
    "use strict";

    var bridge = null;
    var pending = {};
    var listeners = {};
    var allListeners = [];

    function newUuid() {
        var bytes = new Uint8Array(16);
        global.crypto.getRandomValues(bytes);
        bytes[6] = (bytes[6] & 0x0f) | 0x40;
        bytes[8] = (bytes[8] & 0x3f) | 0x80;
        var hex = Array.prototype.map.call(bytes, function (b) {
            return (b + 0x100).toString(16).substr(1);
        }).join("");
        return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
            hex.substr(16, 4) + "-" + hex.substr(20);
    }

    function dispatch(name, data) {
        allListeners.forEach(function (fn) { fn(name, data); });
        var uuid = data && data.uuid;
        if (uuid && pending[uuid]) {
            var entry = pending[uuid];
            if (entry.onEach) {
                entry.onEach(name, data);
            }
            if (!entry.until || entry.until(name, data)) {
                delete pending[uuid];
                entry.resolve({ name: name, data: data });
            }
            return;
        }
        (listeners[name] || []).forEach(function (fn) { fn(data, name); });
    }

    var Shell = {
        bridge: function () { return bridge; },

        connect: function () {
            return new Promise(function (resolve, reject) {
                if (typeof global.qt === "undefined" || !global.qt.webChannelTransport) {
                    reject(new Error("no web channel: the page does not run inside the shell"));
                    return;
                }
                new global.QWebChannel(global.qt.webChannelTransport, function (channel) {
                    bridge = channel.objects.shellInterface;
                    bridge.invokeJSCall.connect(dispatch);
                    resolve(bridge);
                });
            });
        },

        has: function (method) {
            return bridge !== null && typeof bridge[method] === "function";
        },

        // Calls `method` with a new uuid followed by `args`. Options: until(name, data) decides
        // which answer settles the promise (default: the first); onEach(name, data) sees them all.
        call: function (method, args, options) {
            options = options || {};
            return new Promise(function (resolve, reject) {
                if (!Shell.has(method)) {
                    reject(new Error("the shell has no operation " + method));
                    return;
                }
                var uuid = newUuid();
                pending[uuid] = { resolve: resolve, until: options.until, onEach: options.onEach };
                bridge[method].apply(bridge, [uuid].concat(args || []));
            });
        },

        // Calls an operation that answers nothing (exitApplication) or is not tied to a uuid.
        send: function (method, args) {
            bridge[method].apply(bridge, args || []);
        },

        on: function (name, fn) {
            (listeners[name] = listeners[name] || []).push(fn);
        },

        onAnswer: function (fn) {
            allListeners.push(fn);
        },

        newUuid: newUuid
    };

    global.Shell = Shell;
})(this);
