// End-to-end cases of audio and video served from the application's content, added to the
// scenarios of cases.js:
//   media  each clip the harness names loads, reports its duration, seeks near its end right after
//          its metadata arrived (a range request far into the file), answers "seeked", and plays on
//          from there; play() must settle.
// The harness passes the clips in the --open-uri query: clips=<path under media/>:<duration s>:<seek
// target s>,... and logs each seek's time as "E2E timing seek <path> <ms>".
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;

    // Resolves true when `name` fires on `element`, false on its error event or after `ms`.
    function event(element, name, ms) {
        return new Promise(function (resolve) {
            var timer = setTimeout(function () { done(false); }, ms);
            function done(value) {
                clearTimeout(timer);
                element.removeEventListener(name, fired);
                element.removeEventListener("error", failed);
                resolve(value);
            }
            function fired() { done(true); }
            function failed() { done(false); }
            element.addEventListener(name, fired);
            element.addEventListener("error", failed);
        });
    }

    // "resolved", "rejected: <why>" or "unsettled" after `ms`: a page that awaits play() must not hang.
    function settle(promise, ms) {
        return new Promise(function (resolve) {
            var timer = setTimeout(function () { resolve("unsettled"); }, ms);
            Promise.resolve(promise).then(function () {
                clearTimeout(timer);
                resolve("resolved");
            }, function (error) {
                clearTimeout(timer);
                resolve("rejected: " + error);
            });
        });
    }

    function waitFor(predicate, ms) {
        var start = Date.now();
        return new Promise(function (resolve) {
            (function poll() {
                if (predicate() || Date.now() - start > ms) {
                    resolve(predicate());
                } else {
                    setTimeout(poll, 50);
                }
            })();
        });
    }

    function state(element) {
        return { duration: element.duration, currentTime: element.currentTime,
                 error: element.error ? element.error.code + " " + element.error.message : null };
    }

    function seekClip(request) {
        var parts = request.split(":");
        var name = parts[0];
        var duration = Number(parts[1]);
        var target = Number(parts[2]);
        var element = document.createElement(/\.(ogg|oga)$/.test(name) ? "audio" : "video");
        element.muted = true;
        element.preload = "auto";
        document.body.appendChild(element);
        var loaded = event(element, "loadedmetadata", 20000);
        element.src = "media/" + name;
        return loaded.then(function (ok) {
            check("media-duration " + name, ok && Math.abs(element.duration - duration) < 2, state(element));
            var start = performance.now();
            var seeked = event(element, "seeked", 20000);
            element.currentTime = target;
            return seeked.then(function (ok) {
                console.log("E2E timing seek " + name + " " + (performance.now() - start).toFixed(1));
                check("media-seeked " + name, ok && !element.error && Math.abs(element.currentTime - target) < 1,
                    state(element));
                return settle(element.play(), 20000);
            });
        }).then(function (played) {
            check("media-play " + name, played === "resolved" && !element.error, [played, state(element)]);
            return waitFor(function () { return element.currentTime > target + 0.3 || !!element.error; }, 20000);
        }).then(function () {
            check("media-plays-on " + name, element.currentTime > target + 0.3 && !element.error, state(element));
            element.pause();
            element.removeAttribute("src");
            element.load();
            element.remove();
        });
    }

    E2E.scenarios.media = function (init) {
        var clips = E2E.parameter(init, "clips").split(",").filter(function (c) { return c; });
        check("media-parameters", clips.length > 0, clips);
        return clips.reduce(function (chain, clip) {
            return chain.then(function () { return seekClip(clip); });
        }, Promise.resolve()).then(E2E.finish);
    };
})();
