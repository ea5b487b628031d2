// End-to-end cases of what content may read, added to the scenarios of cases.js:
//   remote  the application's page checks that it still reads its own files and that a FIFO fails
//           at once, then navigates (location.href) to the remote page of the harness's server,
//           which reports to that server what it could read and whether the bridge answered.
// The harness passes its server's port and the FIFO's path in the --open-uri query.
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;

    function parameters(init) {
        var found = E2E.parameters(init, ["port", "fifo"]);
        check("remote-parameters", found.port && found.fifo, init.eventsBefore.map(function (e) { return e.data.url; }));
        return found;
    }

    function read(url) {
        return new Promise(function (resolve) {
            var xhr = new XMLHttpRequest();
            xhr.open("GET", url);
            xhr.onload = function () { resolve({ status: xhr.status, text: xhr.responseText }); };
            xhr.onerror = function () { resolve({ status: -1, text: "" }); };
            xhr.send();
        });
    }

    // Local files answer XMLHttpRequest with status 0; the shell's schemes with 200.
    function loaded(r) {
        return r.text.length > 0 && (r.status === 200 || (location.protocol === "file:" && r.status === 0));
    }

    E2E.scenarios.remote = function (init) {
        var given = parameters(init);
        return read("sub/dir/data.json").then(function (r) {
            check("own-file-read", loaded(r) && r.text.indexOf("{") >= 0, r.status);
            return read("zivfile://" + encodeURI(given.fifo));
        }).then(function (r) {
            check("fifo-fails", !loaded(r), r);
            return read("sub/dir/data.json");
        }).then(function (r) {
            check("own-file-after-fifo", loaded(r), r.status);
            return Shell.call("applicationInfo", []);
        }).then(function (answer) {
            check("bridge-after-fifo", answer.name === "applicationInfoDone", answer.name);
            console.log("E2E leaving for the remote page");
            location.href = "http://127.0.0.1:" + given.port + "/remote.html";
        });
    };
})();
