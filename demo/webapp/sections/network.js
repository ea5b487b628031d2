// Whether the computer is online: asked on request, and followed as the shell tells each change.
Demo.addSection("Online status", function (card, Shell) {
    "use strict";
    var changes = Demo.el("ol");

    function describe(status) {
        return status === 0 ? "online" : "offline";
    }

    card.appendChild(Demo.el("p", { "class": "hint" },
        "Online means a network link other than loopback is up; it does not prove that a given server can be reached. " +
        "Changes arrive within the shell's polling interval (10 s) after a link goes down or up."));
    var ask = Demo.action(card, "Check now", function () {
        return Shell.call("checkNetworkStatus", [location.hostname]).then(function (answer) {
            return answer.name + ": " + describe(answer.data.status) + " (status " + answer.data.status +
                ", asked at " + new Date().toLocaleTimeString() + ")";
        });
    }, true);
    card.appendChild(Demo.el("h3", {}, "Changes"));
    card.appendChild(changes);

    // A change carries no uuid: it reaches the page without a call.
    Shell.on("networkStatusChange", function (data) {
        changes.appendChild(Demo.el("li", {}, new Date().toLocaleTimeString() + ": " + describe(data.status)));
    });
    ask.button.onclick();
});
