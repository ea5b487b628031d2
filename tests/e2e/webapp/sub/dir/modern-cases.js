// End-to-end cases of what today's web applications load, added to the scenarios of cases.js:
//   modern    a module script (index.html loads modern/module.js) and a module worker run; a
//             WebAssembly module compiles as it streams in, which needs the type application/wasm;
//             a web manifest carries its type; in an archive page a sandboxed frame that keeps its
//             origin (allow-same-origin) loads an image of the archive.
//   wrapped   a wrapped medium that cannot be unwrapped fails; the folder's other files are served.
//   redirect  the page, or a frame of it, goes to the harness's server, which redirects to a local
//             page the harness wrote (a file a download could have left); that page must never load.
// The harness passes its server's port and the local page's path in the --open-uri query.
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;

    var parameters = E2E.parameters;

    function get(path, type) {
        return new Promise(function (resolve) {
            var xhr = new XMLHttpRequest();
            xhr.open("GET", path);
            if (type) {
                xhr.responseType = type;
            }
            xhr.onload = function () { resolve(xhr); };
            xhr.onerror = function () { resolve(null); };
            xhr.send();
        });
    }

    function waitForMessage(prefix, ms) {
        return new Promise(function (resolve) {
            var timer = setTimeout(function () { resolve(null); }, ms);
            window.addEventListener("message", function listener(event) {
                if (typeof event.data === "string" && event.data.indexOf(prefix) === 0) {
                    clearTimeout(timer);
                    window.removeEventListener("message", listener);
                    resolve(event.data);
                }
            });
        });
    }

    function moduleWorker() {
        return new Promise(function (resolve) {
            var worker;
            try {
                worker = new Worker("modern/worker.js", { type: "module" });
            } catch (e) {
                resolve("throws " + e);
                return;
            }
            var timer = setTimeout(function () { resolve("no answer"); }, 10000);
            worker.onmessage = function (event) { clearTimeout(timer); resolve(event.data); };
            worker.onerror = function (event) { clearTimeout(timer); resolve("error " + (event.message || "")); };
        });
    }

    E2E.scenarios.modern = function () {
        check("module-script", window.E2EModuleAnswer === 42, window.E2EModuleAnswer);
        return moduleWorker().then(function (answer) {
            check("module-worker", answer === 42, answer);
            return get("modern/answer.wasm", "arraybuffer");
        }).then(function (xhr) {
            var type = xhr && xhr.getResponseHeader("Content-Type");
            check("wasm-type", type === "application/wasm", type);
            // Qt 5.15 gives its own schemes no Fetch API; the response the page builds from the
            // served bytes and type streams into the compiler the same way.
            var body = xhr ? xhr.response : new ArrayBuffer(0);
            return WebAssembly.instantiateStreaming(new Response(body, { headers: { "Content-Type": type || "" } }))
                .then(function (module) { return module.instance.exports.answer(); },
                    function (error) { return String(error); });
        }).then(function (result) {
            check("wasm-streaming", result === 42, result);
            return get("modern/app.webmanifest");
        }).then(function (xhr) {
            var type = xhr && xhr.getResponseHeader("Content-Type");
            check("manifest-type", type === "application/manifest+json", type);
            if (location.protocol !== "zivzip:") {
                return null;
            }
            var frame = document.createElement("iframe");
            frame.setAttribute("sandbox", "allow-scripts allow-same-origin");
            var told = waitForMessage("sandboxed pixel ", 10000);
            frame.src = "modern/sandboxed.html";
            document.body.appendChild(frame);
            return told.then(function (message) {
                check("sandboxed-frame-image", message === "sandboxed pixel 7x5", message);
            });
        }).then(E2E.finish);
    };

    // The harness put a wrapped medium at files/wrapped.mp3 and left no temporary folder to unwrap
    // it in: the medium must fail, never arrive with its header; other files are still served.
    E2E.scenarios.wrapped = function () {
        return get("files/wrapped.mp3").then(function (xhr) {
            var text = xhr ? xhr.responseText : "";
            check("wrapped-media-refused", !xhr || (xhr.status !== 200 && text === ""), xhr && [xhr.status, text.length]);
            return get("files/a%20b.txt");
        }).then(function (xhr) {
            check("plain-file-served", xhr && xhr.status === 200 && xhr.responseText === "blank name content",
                xhr && xhr.status);
        }).then(E2E.finish);
    };

    E2E.scenarios.redirect = function (init) {
        var given = parameters(init, ["port", "evil", "frame"]);
        check("redirect-parameters", given.port && given.evil, given);
        var target = "zivfile://" + encodeURI(given.evil);
        var address = "http://127.0.0.1:" + given.port + "/redir?to=" + encodeURIComponent(target);
        console.log("E2E redirect through " + address);
        if (given.frame === "1") {
            var frame = document.createElement("iframe");
            frame.src = address;
            document.body.appendChild(frame);
        } else {
            location.href = address;
        }
    };
})();
