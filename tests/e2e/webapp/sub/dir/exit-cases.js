// End-to-end cases of the program's end, added to the scenarios of cases.js:
//   exit-busy    starts packing a folder the harness made endless to read (dir=, huge sparse files)
//                into a new zip archive on the thread pool, and a finite "add" of a small file to
//                the archive keep.zip (keep=, holding keep.txt), then asks the program to end with
//                exit code 0 while the packing runs.
//   exit-again   ends at once with the success code: a start after the busy one.
//   end-write    starts a long write (op=copy: fsItemsCopy of the file from= to the contents folder's
//                to=; op=zip: zipAddFiles "create" of that file into the archive to=) and says
//                "E2E writing"; with how=exit it asks the program to end with exit code 0 one second
//                later, otherwise the harness ends it with a signal.
//   channel-limit  calls fsItemsInfo (or method=) with a map holding one text of mib= MiB, and says
//                what was answered (once the call's answer came, or after 30 s, then after a later
//                small call).
(function () {
    "use strict";

    var E2E = window.E2E;

    var parameter = E2E.parameter;

    E2E.scenarios["exit-busy"] = function (init) {
        var folder = parameter(init, "dir");
        var keep = parameter(init, "keep");
        E2E.check("exit-busy-parameters", folder.length > 0 && keep.length > 0, [folder, keep]);
        // Never answered before the end: the job outlives the program.
        Shell.call("zipCompressDirectory", ["e2e/huge.zip", folder]).then(function (a) {
            console.log("E2E zip answered " + a.name);
        });
        Shell.call("zipAddFiles", [keep, "add", { more: { path: "more.txt", data: "added at the end" } }])
            .then(function (a) {
                console.log("E2E add answered " + a.name);
            });
        console.log("E2E exit while zipping");
        Shell.send("exitApplication", [Shell.newUuid(), 0]);
    };

    E2E.scenarios["exit-again"] = function () {
        E2E.finish();
    };

    // A call whose arguments exceed what the web channel carries: what the page and the shell see.
    E2E.scenarios["channel-limit"] = function (init) {
        var size = parseInt(parameter(init, "mib"), 10) * 1024 * 1024;
        var big = new Array(size + 1).join("x");
        var uuid = Shell.newUuid();
        var seen = [];
        Shell.onAnswer(function (name, data) { if (data.uuid === uuid) { seen.push(name + " " + JSON.stringify(data).slice(0, 300)); } });
        try {
            Shell.send(parameter(init, "method") || "fsItemsInfo", [uuid, { big: big }]);
            console.log("E2E channel sent " + size);
        } catch (error) {
            console.log("E2E channel threw " + String(error));
        }
        big = null;
        // A large message takes seconds to cross the channel on a busy machine, and its answer comes
        // from the thread pool: the later small call waits for it (or 30 s), so that their answers
        // cannot overtake each other.
        var waited = 0;
        var poll = setInterval(function () {
            waited += 100;
            if (seen.length === 0 && waited < 30000)
                return;
            clearInterval(poll);
            console.log("E2E channel answers " + JSON.stringify(seen));
            Shell.call("fsContentsRootPath").then(function (a) {
                console.log("E2E channel after " + a.name + ", answers then " + JSON.stringify(seen));
                E2E.finish();
            });
        }, 100);
    };

    E2E.scenarios["end-write"] = function (init) {
        var op = parameter(init, "op");
        var from = parameter(init, "from");
        var to = parameter(init, "to");
        var answered = function (a) { console.log("E2E write answered " + a.name + " " + JSON.stringify(a.data)); };
        if (op === "copy") {
            Shell.call("fsItemsCopy", [{ big: { from: from, to: to, location: "local" } }]).then(answered);
        } else {
            Shell.call("zipAddFiles", [to, "create", { big: { type: "path", path: "big.bin", data: from } }])
                .then(answered);
        }
        console.log("E2E writing");
        if (parameter(init, "how") === "exit") {
            setTimeout(function () { Shell.send("exitApplication", [Shell.newUuid(), 0]); }, 1000);
        }
    };
})();
