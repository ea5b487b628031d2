// The local database: key/value items (stored scrambled and enciphered) and plain SQL on the same
// file. The database is opened with the default path (the local-storage folder's "temp").
Demo.addSection("Storage", function (card, Shell) {
    "use strict";
    if (!Shell.has("saveDBItem")) {
        card.appendChild(Demo.el("p", { "class": "hint" }, "The storage plugin is not in this build."));
        return;
    }
    var opened = Shell.call("initializePlugin", ["Storage", {}]);

    function input(label, value) {
        var field = Demo.el("input", { type: "text", value: value, "aria-label": label, placeholder: label });
        card.appendChild(field);
        return field;
    }
    function action(text, run, main) {
        return Demo.action(card, text, function () { return opened.then(run); }, main);
    }

    card.appendChild(Demo.el("h3", {}, "Items"));
    var key = input("key", "greeting");
    var value = input("value", "Hello from the local database");
    action("Save", function () { return Shell.call("saveDBItem", [key.value, value.value]); }, true);
    action("Load", function () { return Shell.call("loadDBItem", [key.value]); });
    action("Remove", function () { return Shell.call("removeDBItems", [[key.value]]); });
    var pattern = input("key contains", "");
    action("List keys", function () { return Shell.call("getDBKeys", [pattern.value]); });

    card.appendChild(Demo.el("h3", {}, "SQL"));
    card.appendChild(Demo.el("p", { "class": "hint" },
        "Statements run unchanged; the table stored_values shows keys and values as stored. A failed " +
        "statement answers only its code; SQLite's reason is in the program's log (appLogs.txt)."));
    var query = Demo.el("textarea", { rows: 3, cols: 60, "aria-label": "SQL statement" },
        "select key, value from stored_values limit 10");
    card.appendChild(query);
    action("Run query", function () { return Shell.call("dbSql", [query.value, []]); });
});
