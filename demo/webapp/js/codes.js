// What the codes in the shell's answers mean, by callback name (see docs/bridge-reference.md).
//   Codes.describe("fileDownloadError", 604)  ->  "error 604: host not found"
(function (global) {
    "use strict";

    var storage = {
        1: "SQL error, or the database is not open (initialize Storage first); the reason is in the program's log",
        2: "SQLite internal error", 3: "access permission denied", 4: "interrupted", 5: "the database is busy",
        6: "a table is locked", 7: "out of memory", 8: "the database is read-only", 9: "interrupted",
        10: "disk I/O error", 11: "the database file is damaged", 12: "unknown operation", 13: "the disk is full",
        14: "the database file cannot be opened", 15: "locking protocol error", 16: "the database is empty",
        "-2": "the store key cannot be used (see the log)",
        "-3": "a key or value that would not come back as given"
    };
    var zip = {
        "-1": "the file cannot be read or written",
        "-100": "the archive holds no entry of that name",
        "-102": "a bad argument",
        "-103": "not a zip archive, or a damaged one",
        "-104": "the local file cannot be read",
        "-105": "the entry fails its CRC check (damaged)",
        "-106": "the entry is not text the page can receive: extract it, then read the file",
        "-107": "the entry is too large to answer: extract it instead",
        "-1000": "the archive cannot be opened (missing?), or the target cannot be written"
    };
    var files = { 605: "cannot be read or written", 606: "a bad argument" };
    var player = { 1: "the medium cannot be played", 2: "format not supported", 3: "network error",
        4: "access denied", 5: "no player (initialize AudioPlayer first)" };
    var recorder = { 1: "the recording cannot be made (no recorder or input, or the file cannot be written)",
        2: "format not supported", 3: "out of space" };
    var plugin = { 607: "no plugin of that name", 608: "made already: it is ready",
        999: "the camera view could not be made", "-2": storage["-2"], 14: storage[14] };
    var dialog = { 609: "cancelled" };

    var byAnswer = {
        initializePluginFail: plugin,
        fileDownloadError: { 602: "the file cannot be moved into the contents folder (does it exist already?)",
            603: "out of space", 604: "host not found", 605: "server error", 606: "timed out (no data for 12 s)",
            607: "aborted", 999: "failed (an HTTP error status such as 404, TLS, redirects, refused connection)" },
        archiveUnzipError: { 1: "no archive at that path", 2: "not a zip archive, or a damaged entry",
            3: "cannot write there (or an entry would land outside the target)", 4: "stopped" },
        fsItemsCopyFinish: files,
        playMediaError: player,
        recordAudioError: recorder,
        getOpenFileNameError: dialog,
        getSaveFileNameError: dialog
    };
    ["zipAddFiles", "zipReadFiles", "zipListContents", "zipExtractFiles"].forEach(function (name) {
        byAnswer[name + "Done"] = zip;
        byAnswer[name + "Fail"] = zip;
    });
    ["dbSqlFail", "dbSqlBatchFail", "dbTransactionError", "dbCommitError", "dbRollbackError", "saveDBItemError",
        "saveDBItemsError", "loadDBItemError", "loadDBItemsError", "removeDBItemsError", "getDBKeysError"]
        .forEach(function (name) { byAnswer[name] = storage; });

    var Codes = {
        // "error <code>: <meaning>", or "error <code>" when the meaning is not known.
        describe: function (answerName, code) {
            var table = byAnswer[answerName] || {};
            var meaning = table[String(code)];
            return "error " + code + (meaning ? ": " + meaning : "");
        },

        // Whether an answer reports a failure: a failure name, or a non-zero "code".
        isError: function (name, data) {
            return /(Fail|Error)$/.test(name) || (data && typeof data.code === "number" && data.code !== 0);
        }
    };

    global.Codes = Codes;
})(this);
