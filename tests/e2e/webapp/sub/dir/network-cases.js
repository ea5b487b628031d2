// End-to-end case of the online status, added to the scenarios of cases.js:
//   network   the status check answers with the call's uuid, whatever host the page names; the
//             page logs the status ("E2E network status <0|1>") for the harness to compare; the
//             dispatcher's HTTP request operation is not published.
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;
    var keysOf = E2E.keysOf;

    function caseNetwork() {
        return Shell.call("checkNetworkStatus", ["example.test"]).then(function (a) {
            check("network-status", a.name === "networkStatusChange" && keysOf(a.data) === "status,uuid" &&
                (a.data.status === 0 || a.data.status === 1), a);
            console.log("E2E network status " + a.data.status);
            check("ajax-unreachable", !Shell.has("ajax"), "");
        });
    }

    E2E.scenarios.network = function () {
        return caseNetwork().then(E2E.finish);
    };
})();
