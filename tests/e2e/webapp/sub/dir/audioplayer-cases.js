// End-to-end cases of the audio player, added to the scenarios of cases.js:
//   audioplayer   the player answers before its initialization, then plays a sound that the
//                 harness put into the contents folder (e2e/tone.wav) from its start to its end,
//                 reports a missing one, reads its status back and refuses a state it cannot take.
//                 A FIFO the harness made (fifo=), /dev/zero and a blank text are refused at once.
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;
    var call = E2E.call;
    var keysOf = E2E.keysOf;

    var statusKeys = "bufferStatus,currentMedia,duration,isMuted,isSeekable,media,mediaStatus," +
        "notifyInterval,playbackRate,position,state,uuid,volume";

    // Plays and settles with {end, names}: the call's end answer and the names of all its answers.
    function play(url) {
        var names = [];
        return Shell.call("playMedia", [url], {
            until: function (name) { return name === "playMediaDone" || name === "playMediaError"; },
            onEach: function (name) { names.push(name); }
        }).then(function (end) { return { end: end, names: names }; });
    }

    function count(names, name) {
        return names.filter(function (n) { return n === name; }).length;
    }

    var parameter = E2E.parameter;

    // Media that are refused before the player gets them: each answers "playMediaError" alone.
    function caseRefused(init) {
        var fifo = parameter(init, "fifo");
        var refused = [fifo, "file://" + fifo, "/dev/zero", "   "];
        return refused.reduce(function (previous, url) {
            return previous.then(function (results) {
                return play(url).then(function (r) { return results.concat([r]); });
            });
        }, Promise.resolve([])).then(function (results) {
            check("media-refused", fifo.length > 0 && results.every(function (r) {
                return r.end.name === "playMediaError" && r.end.data.code === 1 && r.names.length === 1;
            }), results);
        });
    }

    function caseAudioPlayer() {
        return call("mediaStatus").then(function (a) {
            check("media-before-init", a.name === "mediaStatusDone" && a.data.code === 5 &&
                keysOf(a.data) === "code,errorString,uuid", a);
            return call("initializePlugin", ["AudioPlayer", {}]);
        }).then(function (a) {
            check("media-init", a.name === "initializePluginDone" && keysOf(a.data) === "uuid", a);
            return play("e2e/tone.wav");
        }).then(function (r) {
            check("media-play", r.end.name === "playMediaDone" && count(r.names, "playMediaStarted") === 1 &&
                count(r.names, "playMediaDone") === 1 && r.names.indexOf("mediaStatusChanged") >= 0 &&
                /\/contents\/e2e\/tone\.wav$/.test(r.end.data.currentMedia) &&
                r.end.data.media === r.end.data.currentMedia, r);
            return play("e2e/missing.wav");
        }).then(function (r) {
            check("media-missing", r.end.name === "playMediaError" && r.end.data.code === 1 &&
                typeof r.end.data.errorString === "string" && r.end.data.errorString.length > 0 &&
                count(r.names, "playMediaDone") === 0 &&
                keysOf(r.end.data) === "code,currentMedia,errorString,media,uuid", r);
            return call("mediaStatus");
        }).then(function (a) {
            check("media-status", a.name === "mediaStatusDone" && keysOf(a.data) === statusKeys &&
                a.data.state === 0 && a.data.volume === 100, a);
            return call("setMediaStatus", [{ volume: 40, state: 3 }]);
        }).then(function (a) {
            check("media-set-status-error", a.name === "setMediaStatusError" && keysOf(a.data) === "uuid", a);
            return call("mediaStatus");
        }).then(function (a) {
            check("media-set-status-unapplied", a.name === "mediaStatusDone" && a.data.volume === 100, a);
        });
    }

    E2E.scenarios.audioplayer = function (init) {
        return caseAudioPlayer().then(function () { return caseRefused(init); }).then(E2E.finish);
    };
})();
