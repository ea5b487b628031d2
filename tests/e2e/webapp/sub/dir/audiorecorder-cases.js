// End-to-end cases of the audio recorder, added to the scenarios of cases.js:
//   audiorecorder  the answers before the recorder exists, its initialization (and the refused
//                  second one), then a real recording from the test's sound server, stopped through
//                  setAudioRecordStatus, heard by the recording call from its start to its end. A
//                  FIFO the harness made (fifo=) is refused as the location at once.
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;
    var keysOf = E2E.keysOf;
    var RESOURCE_ERROR = 1;

    function caseBeforeInitialize() {
        return E2E.call("recordAudio", ["e2e/early.wav"]).then(function (a) {
            check("recorder-before-initialize", a.name === "recordAudioError" &&
                keysOf(a.data) === "code,errorString,outputLocation,uuid" && a.data.code === RESOURCE_ERROR &&
                /\/e2e\/early\.wav$/.test(a.data.outputLocation), a);
            return E2E.call("audioRecordStatus");
        }).then(function (a) {
            check("recorder-status-before-initialize", a.name === "audioRecordStatusDone" &&
                keysOf(a.data) === "code,errorString,uuid" && a.data.code === RESOURCE_ERROR, a);
        });
    }

    function caseInitialize() {
        return E2E.call("initializePlugin", ["AudioRecorder", {}]).then(function (a) {
            check("recorder-initialize", a.name === "initializePluginDone" && keysOf(a.data) === "uuid", a);
            return E2E.call("initializePlugin", ["AudioRecorder", {}]);
        }).then(function (a) {
            check("recorder-initialize-again", a.name === "initializePluginFail" && keysOf(a.data) === "code,uuid" &&
                a.data.code === 608, a);
            return E2E.call("setAudioRecordSettings",
                [{ container: "audio/x-wav", codec: "audio/x-raw", audioInput: "pulseaudio:" }]);
        }).then(function (a) {
            check("recorder-settings", a.name === "setAudioRecordSettingsDone" && keysOf(a.data) === "uuid", a);
        });
    }

    var parameter = E2E.parameter;

    function caseRefusedLocation(init) {
        var fifo = parameter(init, "fifo");
        return E2E.call("recordAudio", [fifo]).then(function (a) {
            check("recorder-fifo-refused", fifo.length > 0 && a.name === "recordAudioError" &&
                a.data.code === RESOURCE_ERROR && decodeURI(a.data.outputLocation) === "file://" + fifo, a);
        });
    }

    function caseRecording() {
        var heard = [];
        var stopped = null;
        var recording = E2E.call("recordAudio", ["e2e/voice.wav"], {
            until: function (name) { return name === "recordAudioDone" || name === "recordAudioError"; },
            onEach: function (name, data) {
                heard.push({ name: name, data: data });
                // Stopped through the setter once the recorder has taken some sound.
                if (!stopped && name === "audioRecordStatusChanged" && data.duration >= 500) {
                    stopped = E2E.call("setAudioRecordStatus", [{ state: 0 }]);
                }
            }
        });
        return recording.then(function (end) {
            var names = heard.map(function (h) { return h.name; });
            check("recorder-started", names[0] === "recordAudioStarted" &&
                keysOf(heard[0].data) === "outputLocation,uuid" &&
                /^file:\/\/\/.*\/e2e\/voice\.wav$/.test(heard[0].data.outputLocation) &&
                names[1] === "audioRecordStatusChanged" && heard[1].data.state === 1, heard.slice(0, 2));
            check("recorder-done", end.name === "recordAudioDone" &&
                end.data.outputLocation === heard[0].data.outputLocation &&
                names.filter(function (n) { return n === "recordAudioStarted"; }).length === 1, end);
            return stopped;
        }).then(function (a) {
            check("recorder-stopped", a && a.name === "setAudioRecordStatusDone" &&
                keysOf(a.data) === "outputLocation,uuid" && /\/e2e\/voice\.wav$/.test(a.data.outputLocation), a);
        });
    }

    E2E.scenarios.audiorecorder = function (init) {
        return caseBeforeInitialize().then(caseInitialize).then(function () { return caseRefusedLocation(init); })
            .then(caseRecording).then(E2E.finish);
    };
})();
