// End-to-end cases of the local database, added to the scenarios of cases.js:
//   storage         every storage operation through the bridge, its answers and its errors;
//   storage-writer  writes 10,000 items one after another and logs each answered write (the
//                   harness kills the program in the middle);
//   storage-check   after such a kill: the database opens cleanly and holds every answered write.
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;
    var call = E2E.call;
    var keysOf = E2E.keysOf;

    function same(a, b) {
        return JSON.stringify(a) === JSON.stringify(b);
    }

    function caseStorage() {
        var dir = "";
        var plainKeys = ["greeting", "user.name", "user.mail", "ключ 🙂"];
        var plainValues = ["Hello from the page", "Ada Lovelace", "ada@example.org", "значение ✓"];
        var many = [];
        for (var i = 0; i < 100000; ++i) {
            many.push("many." + i);
        }

        return call("saveDBItem", ["early", "x"]).then(function (a) {
            check("storage-before-init", a.name === "saveDBItemError" && a.data.code === 1 &&
                keysOf(a.data) === "code,uuid", a);
            return call("applicationInfo");
        }).then(function (a) {
            dir = a.data.dir_path;
            return call("initializePlugin", ["Storage", { path: dir + "/no/such/folder/db" }]);
        }).then(function (a) {
            check("storage-init-missing-folder", a.name === "initializePluginFail" && a.data.code === 14, a);
            return call("initializePlugin", ["Storage", {}]);
        }).then(function (a) {
            check("storage-init-default", a.name === "initializePluginDone" && keysOf(a.data) === "uuid", a);
            return Promise.all(plainKeys.map(function (key, n) {
                return call("saveDBItem", [key, plainValues[n]]);
            }));
        }).then(function (all) {
            check("storage-save", all.every(function (a) {
                return a.name === "saveDBItemDone" && keysOf(a.data) === "uuid";
            }), all);
            return call("loadDBItem", [plainKeys[3]]);
        }).then(function (a) {
            check("storage-load", a.name === "loadDBItemDone" && a.data.data === plainValues[3], a);
            return call("loadDBItem", ["never written"]);
        }).then(function (a) {
            check("storage-load-absent", a.name === "loadDBItemDone" && keysOf(a.data) === "uuid", a);
            return call("saveDBItem", ["empty", ""]).then(function () { return call("loadDBItem", ["empty"]); });
        }).then(function (a) {
            check("storage-load-empty", a.name === "loadDBItemDone" && a.data.data === "", a);
            return call("saveDBItems", [{ n: 42, f: 1.5, b: true, list: [1, 2], obj: { a: 1 }, nul: null }]);
        }).then(function (a) {
            check("storage-save-items", a.name === "saveDBItemsDone" && keysOf(a.data) === "uuid", a);
            return call("loadDBItems", [["n", "f", "b", "list", "obj", "nul", "missing", "n"]]);
        }).then(function (a) {
            check("storage-load-items", a.name === "loadDBItemsDone" &&
                same(a.data.data, { b: "true", f: "1.5", list: "", n: "42", nul: "", obj: "" }), a);
            return call("loadDBItems", [[]]);
        }).then(function (a) {
            check("storage-load-items-empty", a.name === "loadDBItemsDone" && same(a.data.data, {}), a);
            return call("getDBKeys", ["user."]);
        }).then(function (a) {
            check("storage-keys-pattern", a.name === "getDBKeysFinish" &&
                same(a.data.data.slice().sort(), ["user.mail", "user.name"]), a);
            return call("getDBKeys", [""]);
        }).then(function (a) {
            check("storage-keys-all-plain", a.name === "getDBKeysFinish" &&
                plainKeys.every(function (k) { return a.data.data.indexOf(k) >= 0; }), a);
            return call("dbSql", ["select key, value from stored_values", []]);
        }).then(function (a) {
            var rows = a.data.data || [];
            var leaks = rows.filter(function (row) {
                return plainKeys.some(function (k) { return row.key.indexOf(k) >= 0; }) ||
                    plainValues.some(function (v) { return row.value.indexOf(v) >= 0; });
            });
            check("storage-raw-table-hides-data", a.name === "dbSqlDone" && rows.length >= plainKeys.length &&
                leaks.length === 0 && rows.every(function (row) { return /^[A-Za-z0-9+\/]+=*$/.test(row.value); }),
                { rows: rows.length, leaks: leaks });
            return call("dbSql", ["create table notes(id integer primary key, text text)", []]);
        }).then(function (a) {
            check("storage-sql-no-rows", a.name === "dbSqlDone" && same(a.data.data, []), a);
            return call("dbSqlBatch", ["insert into notes values (?, ?)", []]);
        }).then(function (a) {
            check("storage-batch-empty", a.name === "dbSqlBatchDone" && same(a.data.data, []), a);
            return call("dbSqlBatch", ["insert into notes values (?, ?)", [[1, "one"], [1, "again"], [3, "three"]]]);
        }).then(function (a) {
            check("storage-batch-stops", a.name === "dbSqlBatchFail" && a.data.code === 1 &&
                keysOf(a.data) === "code,uuid", a);
            return call("dbSql", ["select id, text as label from notes order by id", []]);
        }).then(function (a) {
            check("storage-batch-keeps-earlier", a.name === "dbSqlDone" &&
                same(a.data.data, [{ id: 1, label: "one" }]), a);
            return call("dbSql", ["insert into notes values (?, ?)", [1, "dup"]]);
        }).then(function (a) {
            check("storage-sql-constraint", a.name === "dbSqlFail" && a.data.code === 1, a);
            return call("dbTransaction");
        }).then(function (a) {
            check("storage-transaction", a.name === "dbTransactionFinish" && keysOf(a.data) === "uuid", a);
            return call("saveDBItem", ["in.transaction", "x"]);
        }).then(function () {
            return call("dbRollback");
        }).then(function (a) {
            check("storage-rollback", a.name === "dbRollbackFinish", a);
            return call("loadDBItem", ["in.transaction"]);
        }).then(function (a) {
            check("storage-rollback-drops", keysOf(a.data) === "uuid", a);
            return call("dbTransaction").then(function () { return call("saveDBItem", ["committed", "y"]); })
                .then(function () { return call("dbCommit"); });
        }).then(function (a) {
            check("storage-commit", a.name === "dbCommitFinish", a);
            return call("dbCommit");
        }).then(function (a) {
            check("storage-commit-without-transaction", a.name === "dbCommitError" && a.data.code === 1, a);
            var half = {};
            many.slice(0, 1000).forEach(function (k) { half[k] = "v"; });
            return call("saveDBItems", [half]);
        }).then(function () {
            return call("loadDBItems", [many]);
        }).then(function (a) {
            check("storage-load-100000-keys", a.name === "loadDBItemsDone" &&
                Object.keys(a.data.data).length === 1000 && a.data.data["many.999"] === "v", a.name);
            return call("removeDBItems", [many]);
        }).then(function (a) {
            check("storage-remove-100000-keys", a.name === "removeDBItemsFinish" && keysOf(a.data) === "uuid", a);
            return call("getDBKeys", ["many."]);
        }).then(function (a) {
            check("storage-removed", same(a.data.data, []), a);
            return call("initializePlugin", ["Storage", { path: dir + "/second.db" }]);
        }).then(function (a) {
            check("storage-reinit-other-path", a.name === "initializePluginDone", a);
            return call("loadDBItem", ["greeting"]);
        }).then(function (a) {
            check("storage-other-database", keysOf(a.data) === "uuid", a);
            return call("initializePlugin", ["Storage", {}]).then(function () {
                return call("loadDBItem", ["greeting"]);
            });
        }).then(function (a) {
            check("storage-first-database-again", a.data.data === plainValues[0], a);
        });
    }

    // One write after another, each logged once answered, so that the harness knows which writes
    // the page was told are stored.
    function writer() {
        var total = 10000;
        return call("initializePlugin", ["Storage", {}]).then(function (a) {
            check("storage-writer-init", a.name === "initializePluginDone", a);
            console.log("E2E writing");
            var i = 0;
            return new Promise(function (resolve) {
                (function next() {
                    if (i === total) {
                        resolve();
                        return;
                    }
                    call("saveDBItem", ["item." + i, "value " + i]).then(function (answer) {
                        if (answer.name === "saveDBItemDone") {
                            console.log("E2E saved " + i);
                        } else {
                            console.log("E2E save failed " + i + " " + JSON.stringify(answer.data));
                        }
                        i += 1;
                        next();
                    });
                })();
            });
        }).then(function () {
            console.log("E2E writer finished");
        });
    }

    function checker() {
        var keys = [];
        for (var i = 0; i < 10000; ++i) {
            keys.push("item." + i);
        }
        return call("initializePlugin", ["Storage", {}]).then(function (a) {
            check("storage-reopen", a.name === "initializePluginDone", a);
            return call("dbSql", ["pragma integrity_check", []]);
        }).then(function (a) {
            check("storage-integrity", a.name === "dbSqlDone" && a.data.data.length === 1 &&
                a.data.data[0].integrity_check === "ok", a);
            return call("loadDBItems", [keys]);
        }).then(function (a) {
            var found = a.data.data || {};
            var prefix = 0;
            while (found.hasOwnProperty("item." + prefix)) {
                prefix += 1;
            }
            var wrong = Object.keys(found).filter(function (k) {
                return found[k] !== "value " + k.substr(5);
            });
            check("storage-values-intact", a.name === "loadDBItemsDone" && wrong.length === 0, wrong.slice(0, 5));
            console.log("E2E found prefix=" + prefix + " total=" + Object.keys(found).length);
        }).then(E2E.finish);
    }

    E2E.scenarios.storage = function () {
        return caseStorage().then(E2E.finish);
    };
    E2E.scenarios["storage-writer"] = function () {
        return writer().then(E2E.finish);
    };
    E2E.scenarios["storage-check"] = checker;
})();
