// Whether the computer is online: asked on request, and followed as the shell tells each change.
Demo.addSection("Online status", function (card, Shell) {
    "use strict";
    var state = Demo.el("p", { "class": "hint" }, "Not asked yet.");
    var changes = Demo.el("ol");

    function describe(status) {
        return status === 0 ? "online" : "offline";
    }

    var ask = Demo.el("button", {}, "Check now");
    ask.onclick = function () {
        Shell.call("checkNetworkStatus", [location.hostname]).then(function (answer) {
            state.textContent = "Asked at " + new Date().toLocaleTimeString() + ": " + describe(answer.data.status) + ".";
        });
    };
    card.appendChild(Demo.el("p", { "class": "hint" },
        "Online means a network link other than loopback is up; it does not prove that a given server can be reached. " +
        "Changes arrive within the shell's polling interval (10 s) after a link goes down or up."));
    card.appendChild(ask);
    card.appendChild(state);
    card.appendChild(Demo.el("h3", {}, "Changes"));
    card.appendChild(changes);

    // A change carries no uuid: it reaches the page without a call.
    Shell.on("networkStatusChange", function (data) {
        changes.appendChild(Demo.el("li", {}, new Date().toLocaleTimeString() + ": " + describe(data.status)));
        state.textContent = "Now " + describe(data.status) + ".";
    });
    ask.onclick();
});
