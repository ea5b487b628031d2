// Recording from an audio input of the computer into a WAV file below the contents folder, with
// pause, resume and stop, then playback of the recording through the audio player (playMedia).
Demo.addSection("Audio recorder", function (card, Shell) {
    "use strict";
    if (!Shell.has("recordAudio")) {
        card.appendChild(Demo.el("p", { "class": "hint" }, "The audio recorder plugin is not in this build."));
        return;
    }
    var ready = Shell.call("initializePlugin", ["AudioRecorder", {}]).then(function () {
        // A plain WAV file: every player reads it. Input, codec and container are listed below.
        return Shell.call("setAudioRecordSettings", [{ container: "audio/x-wav", codec: "audio/x-raw", quality: "normal" }]);
    });
    var status = Demo.el("p", { "class": "hint" }, "Not recording.");
    var lastRecording = null;

    function button(text, action, main) {
        return Demo.action(card, text, function () { return ready.then(action); }, main);
    }
    function setState(state) {
        return Shell.call("setAudioRecordStatus", [{ state: state }]);
    }

    button("Record", function () {
        var file = "recordings/demo-" + Date.now() + ".wav";
        // The call is never resolved: it hears its start, every change and its end.
        return Shell.call("recordAudio", [file], {
            until: function (name) { return name === "recordAudioDone" || name === "recordAudioError"; },
            onEach: function (name, data) {
                if (name === "recordAudioStarted") {
                    status.textContent = "Recording to " + data.outputLocation;
                } else if (name === "audioRecordStatusChanged" && data.duration !== undefined) {
                    status.textContent = "Recording: " + (data.duration / 1000).toFixed(1) + " s";
                } else if (name === "audioRecordStatusChanged" && data.state === 2) {
                    status.textContent = "Paused.";
                }
            }
        }).then(function (end) {
            if (end.name === "recordAudioDone") {
                lastRecording = end.data.outputLocation;
                status.textContent = "Recorded " + lastRecording;
            } else {
                status.textContent = "Recording failed: " + end.data.errorString;
            }
            return end;
        });
    });
    button("Pause", function () { return setState(2); });
    button("Resume", function () { return setState(1); });
    button("Stop", function () { return setState(0); });
    button("Play back", function () {
        if (!lastRecording)
            return "Record something first.";
        if (!Shell.has("playMedia"))
            return "The audio player plugin is not in this build.";
        // A player that answers without a status is not there yet; initializing again would put a
        // new player in place of the one the player's section uses.
        return Shell.call("mediaStatus").then(function (answer) {
            return answer.data.code === undefined ? answer : Shell.call("initializePlugin", ["AudioPlayer", {}]);
        }).then(function () {
            return Shell.call("playMedia", [lastRecording], {
                until: function (name) { return name === "playMediaDone" || name === "playMediaError"; }
            });
        });
    });
    button("Status", function () { return Shell.call("audioRecordStatus"); });
    button("Inputs and codecs", function () { return Shell.call("audioRecordSettings"); }, true);
    card.appendChild(status);
});
