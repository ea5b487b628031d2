// Application information, state and events.
Demo.addSection("Application", function (card, Shell) {
    "use strict";
    var info = Demo.el("dl");
    var state = Demo.el("p", {}, "state: unknown");
    var events = Demo.el("ol");
    var stateNames = { 0: "suspended", 1: "hidden", 2: "inactive", 4: "active" };
    card.appendChild(info);
    card.appendChild(state);
    card.appendChild(Demo.el("h3", {}, "Application events"));
    card.appendChild(Demo.el("p", { "class": "hint" },
        "Start the program a second time with --open-uri=anything: the event arrives here."));
    card.appendChild(events);

    function showState(code) {
        state.textContent = "state: " + (stateNames[code] || code) + " (" + code + ")";
    }

    Shell.on("applicationEvent", function (data) {
        events.appendChild(Demo.el("li", {}, data.className + " " + (data.url || "")));
    });
    Shell.on("applicationStateChanged", function (data) { showState(data.state_code); });

    Shell.call("applicationInfo").then(function (answer) {
        Demo.fillList(info, {
            name: answer.data.name,
            "display name": answer.data.display_name,
            folder: answer.data.dir_path,
            file: answer.data.file_path
        });
        return Shell.call("getApplicationState");
    }).then(function (answer) { showState(answer.data.state_code); });
});
