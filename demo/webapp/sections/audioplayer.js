// The audio player: a sound bundled in the web application's archive is copied into the contents
// folder (the player reads files, not the archive) and played there, with a position slider that
// follows the player and seeks it, pause, resume, stop and volume.
Demo.addSection("Audio player", function (card, Shell) {
    "use strict";
    if (!Shell.has("playMedia")) {
        card.appendChild(Demo.el("p", { "class": "hint" }, "The audio player plugin is not in this build."));
        return;
    }
    var bundled = "/webapp/sounds/chime.wav";
    var state = Demo.el("p", {}, "stopped");
    var position = Demo.el("input", { type: "range", min: 0, max: 0, value: 0, step: 10,
        "aria-label": "position in milliseconds" });
    var time = Demo.el("span", {}, " 0 / 0 ms");
    var volume = Demo.el("input", { type: "range", min: 0, max: 100, value: 100, "aria-label": "volume" });
    var seeking = false;
    var states = ["stopped", "playing", "paused"];

    function showTime() {
        time.textContent = " " + position.value + " / " + position.max + " ms";
    }
    function button(text, action, main) {
        return Demo.action(card, text, action, main);
    }
    function setStatus(status) {
        return Shell.call("setMediaStatus", [status]);
    }

    // The player exists once "AudioPlayer" is initialized (the plugins table does it); a player
    // that answers without a status is not there yet.
    function ready() {
        return Shell.call("mediaStatus").then(function (answer) {
            return answer.data.code === undefined ? answer : Shell.call("initializePlugin", ["AudioPlayer", {}]);
        });
    }

    function onChange(name, data) {
        if (name === "playMediaStarted") {
            state.textContent = "playing " + data.currentMedia;
        } else if (name === "playMediaDone") {
            state.textContent = "done";
            position.value = position.max;
            showTime();
        } else if (name === "mediaStatusChanged") {
            if (data.duration !== undefined) {
                position.max = data.duration;
            }
            if (data.position !== undefined && !seeking) {
                position.value = data.position;
            }
            if (data.state !== undefined) {
                state.textContent = states[data.state] || String(data.state);
            }
            showTime();
        }
    }

    function play() {
        return ready().then(function () {
            return Shell.call("fsItemsCopy", [{
                sound: { from: bundled, to: "demo/chime.wav", location: "local", type: "temporary" }
            }]);
        }).then(function (copied) {
            var sound = copied.data.sound || {};
            if (sound.code !== 0) {
                return copied;
            }
            // Positions arrive at the notification interval; a short one moves the slider smoothly.
            return setStatus({ notifyInterval: 100, volume: Number(volume.value) }).then(function () {
                return Shell.call("playMedia", [sound.filepath], {
                    until: function (name) { return name === "playMediaDone" || name === "playMediaError"; },
                    onEach: onChange
                });
            });
        });
    }

    card.appendChild(Demo.el("p", { "class": "hint" }, "Plays " + bundled + " from the archive."));
    button("Play", play, true);
    button("Pause", function () { return setStatus({ state: 2 }); });
    button("Resume", function () { return setStatus({ state: 1 }); });
    button("Stop", function () { return setStatus({ state: 0 }); });
    button("Status", function () { return Shell.call("mediaStatus"); });
    card.appendChild(state);
    card.appendChild(position);
    card.appendChild(time);
    card.appendChild(Demo.el("br"));
    card.appendChild(document.createTextNode("Volume "));
    card.appendChild(volume);
    var changed = Demo.el("pre", { "class": "result", "data-state": "idle" });
    card.appendChild(changed);

    position.oninput = function () { seeking = true; showTime(); };
    position.onchange = function () {
        // A seek the player carries out later reads back as a failure, although it takes place.
        setStatus({ position: Number(position.value) }).then(function (answer) {
            Demo.show(changed, answer);
            seeking = false;
        });
    };
    volume.onchange = function () {
        setStatus({ volume: Number(volume.value) }).then(function (answer) { Demo.show(changed, answer); });
    };
});
