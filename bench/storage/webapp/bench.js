// The page side of the storage benchmark: the same keys and values as bench_storage_native,
// through the bridge. plan.js (written by the runner into the archive) names the cases of this
// start in BENCH_PLAN. Each figure is logged as "BENCH <name> calls=<n> ms=<total>"; the program
// then leaves with exit code 0 (1 when an answer was not the expected one).
(function () {
    "use strict";

    var CALLS = 10000;
    var KEY_LISTINGS = 30;
    var SAVES = 2000; // single writes wait for fsync: fewer of them tell as much
    var failures = 0;

    function keyOf(i) { return "bench.item." + i; }
    function valueOf(i) { return "{\"id\":" + i + ",\"name\":\"item " + i + "\",\"done\":false}"; }

    function expect(answer, name, check) {
        if (answer.name !== name || (check && !check(answer))) {
            failures += 1;
            console.log("BENCH unexpected " + answer.name + " " + JSON.stringify(answer.data).slice(0, 200));
        }
    }

    function report(name, calls, started) {
        console.log("BENCH " + name + " calls=" + calls + " ms=" + (performance.now() - started).toFixed(1));
    }

    // One call after another: each waits for the answer of the one before (a page's usual way).
    function sequential(name, calls, method, args, done, check) {
        var started = performance.now();
        var i = 0;
        return new Promise(function (resolve) {
            (function next() {
                if (i === calls) {
                    report(name, calls, started);
                    resolve();
                    return;
                }
                Shell.call(method, args(i)).then(function (answer) {
                    expect(answer, done, check);
                    i += 1;
                    next();
                });
            })();
        });
    }

    // All calls at once; timed until the last answer arrives.
    function pipelined(name, calls, method, args, done) {
        var started = performance.now();
        var pending = [];
        for (var i = 0; i < calls; ++i) {
            pending.push(Shell.call(method, args(i)));
        }
        return Promise.all(pending).then(function (answers) {
            report(name, calls, started);
            answers.forEach(function (answer) { expect(answer, done); });
        });
    }

    function batch(name, repeats) {
        var items = {};
        for (var i = 0; i < CALLS; ++i) {
            items[keyOf(i)] = valueOf(i);
        }
        var started = performance.now();
        var round = 0;
        return new Promise(function (resolve) {
            (function next() {
                if (round === repeats) {
                    report(name, repeats * CALLS, started);
                    resolve();
                    return;
                }
                Shell.call("saveDBItems", [items]).then(function (answer) {
                    expect(answer, "saveDBItemsDone");
                    round += 1;
                    next();
                });
            })();
        });
    }

    function save(i) { return [keyOf(i), valueOf(i)]; }
    function load(i) { return [keyOf(i % CALLS)]; }
    function allKeys() { return [""]; }
    function everyKey(answer) { return answer.data.data.length === CALLS; }

    // Every read case finds the same 10,000 items (written untimed first).
    function filled() { return batch("fill", 1); }

    var cases = {
        "saveDBItem": function () {
            return sequential("saveDBItem", SAVES, "saveDBItem", save, "saveDBItemDone");
        },
        "saveDBItem-pipelined": function () {
            return pipelined("saveDBItem-pipelined", SAVES, "saveDBItem", save, "saveDBItemDone");
        },
        "loadDBItem": function () {
            return filled().then(function () {
                return sequential("loadDBItem", CALLS, "loadDBItem", load, "loadDBItemDone");
            });
        },
        "loadDBItem-pipelined": function () {
            return filled().then(function () {
                return pipelined("loadDBItem-pipelined", CALLS, "loadDBItem", load, "loadDBItemDone");
            });
        },
        "saveDBItems": function () { return batch("saveDBItems", 3); },
        "getDBKeys": function () {
            return filled().then(function () {
                return sequential("getDBKeys", KEY_LISTINGS, "getDBKeys", allKeys, "getDBKeysFinish", everyKey);
            });
        },
    };

    window.addEventListener("load", function () {
        var plan = window.BENCH_PLAN || Object.keys(cases);
        Shell.connect().then(function () {
            return Shell.call("initializePlugin", ["Storage", {}]);
        }).then(function (answer) {
            expect(answer, "initializePluginDone");
            return sequential("warm-up", 200, "loadDBItem", load, "loadDBItemDone");
        }).then(function () {
            return plan.reduce(function (previous, name) {
                return previous.then(cases[name]);
            }, Promise.resolve());
        }).then(function () {
            console.log("BENCH done failures=" + failures);
            Shell.send("exitApplication", [Shell.newUuid(), failures === 0 ? 0 : 1]);
        }).catch(function (error) {
            console.log("BENCH error " + String(error));
            Shell.send("exitApplication", [Shell.newUuid(), 1]);
        });
    });
})();
