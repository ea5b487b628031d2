// End-to-end cases of the origin rule, added to the scenarios of cases.js. The scenario "origin"
// runs the case named by the harness (--open-uri=e2e:origin?case=<name>&port=<port>&evil=<path>):
// the harness's remote site (remotesite.h) redirects, goes back and makes opaque frames; "evil" is
// a local page the harness wrote (a file a download could have left), which posts to the site
// when it loads. Each navigation is judged on its own: a redirect from a remote address into the
// application's schemes never loads, whatever other frames do meanwhile; the application's own
// navigations, and the way back from a remote page, always do.
(function () {
    "use strict";

    var E2E = window.E2E;
    var check = E2E.check;

    function delay(ms) {
        return new Promise(function (resolve) { setTimeout(resolve, ms); });
    }

    // The own frames' messages ("own frame <query>") as they arrive.
    var arrived = [];
    window.addEventListener("message", function (event) {
        if (typeof event.data === "string" && event.data.indexOf("own frame ") === 0) {
            arrived.push(event.data.slice(10));
        }
    });

    function arrivedCount(name) {
        return arrived.filter(function (n) { return n === name; }).length;
    }

    function waitForFrame(name, count, ms) {
        var start = Date.now();
        return new Promise(function (resolve) {
            (function poll() {
                if (arrivedCount(name) >= count || Date.now() - start > ms) {
                    resolve(arrivedCount(name) >= count);
                } else {
                    setTimeout(poll, 50);
                }
            })();
        });
    }

    function frame(src) {
        var f = document.createElement("iframe");
        f.src = src;
        document.body.appendChild(f);
        return f;
    }

    // Whether this page was reached by going back (or forward) through the history.
    function cameBack() {
        var entries = performance.getEntriesByType("navigation");
        return entries.length > 0 && entries[0].type === "back_forward";
    }

    E2E.scenarios.origin = function (init) {
        var given = E2E.parameters(init, ["case", "port", "evil"]);
        var marked = /^e2e:origin:([a-z-]+)/.exec(window.name);
        given["case"] = given["case"] || (marked && marked[1]);
        var site = "http://127.0.0.1:" + given.port + "/";
        var evil = "zivfile://" + encodeURI(given.evil || "");
        function redirect(to, hold) {
            return site + "redir?to=" + encodeURIComponent(to) + (hold ? "&hold=" + hold : "");
        }
        var name = "origin-" + given["case"];
        // The page is still the application's after the remote address's redirect was dropped.
        function stays(ms) {
            return delay(ms).then(function () {
                check(name, location.protocol === "zivzip:" && /\/webapp\/index\.html/.test(location.pathname),
                    location.href);
            });
        }

        function ownFrameAfter(other) {
            var own = frame("origin/frame.html?f1");
            return waitForFrame("f1", 1, 10000).then(function () {
                frame(other);
                return delay(1500);
            }).then(function () {
                own.contentWindow.location.href = "origin/frame.html?f3";
                return waitForFrame("f3", 1, 10000);
            }).then(function () {
                own.src = "origin/frame.html?f4";
                return waitForFrame("f4", 1, 10000);
            }).then(function () {
                check(name, arrivedCount("f1") === 1 && arrivedCount("f3") === 1 && arrivedCount("f4") === 1,
                    arrived);
            });
        }

        var cases = {
            // A remote frame's redirect into a local page is held while another frame goes to the
            // application's own pages, by src and by script.
            race: function () {
                frame(redirect(evil, 3000));
                var own = null;
                return delay(500).then(function () {
                    own = frame("origin/frame.html?a");
                    return waitForFrame("a", 1, 10000);
                }).then(function () {
                    own.contentWindow.location.href = "origin/frame.html?b";
                    return waitForFrame("b", 1, 10000);
                }).then(function () {
                    own.src = "origin/frame.html?c";
                    return waitForFrame("c", 1, 10000);
                }).then(function () {
                    return delay(4000);
                }).then(function () {
                    check(name, arrivedCount("a") === 1 && arrivedCount("b") === 1 && arrivedCount("c") === 1,
                        arrived);
                });
            },
            // The application's frame is loaded; another frame then goes to a data: URL or to a
            // remote page, and the application's frame still goes to its own pages by script and
            // by src.
            "flags-data": function () {
                return ownFrameAfter("data:text/html,<p>data</p>");
            },
            "flags-remote": function () {
                return ownFrameAfter(site + "plain.html");
            },
            // The page the program opened goes to a remote page, which goes back: that page loads
            // again, although the remote page is the one that asked for it.
            back: function () {
                if (cameBack()) {
                    check(name, location.protocol === "zivzip:", location.href);
                    return Promise.resolve();
                }
                return delay(300).then(function () {
                    window.name = "e2e:origin:back";
                    location.href = site + "back.html";
                    return new Promise(function () {}); // the page is left
                });
            },
            // A frame goes from the application's page to a remote page, which goes back.
            "frame-back": function () {
                var own = frame("origin/frame.html?one");
                return waitForFrame("one", 1, 10000).then(function () {
                    own.src = site + "back.html";
                    return waitForFrame("one", 2, 15000);
                }).then(function (back) {
                    check(name, back, arrived);
                });
            },
            // A remote frame's opaque children try to read the archive; the harness reads what
            // they told its site.
            opaque: function () {
                frame(site + "opaque.html");
                return delay(5000).then(function () { check(name, true, ""); });
            },
            "location-href": function () {
                location.href = redirect(evil);
                return stays(4000);
            },
            chain: function () {
                location.href = redirect(redirect(redirect(evil)));
                return stays(4000);
            },
            "frame-redirect": function () {
                var f = frame(redirect(evil));
                return delay(4000).then(function () {
                    check(name, f.contentWindow.location.href === "about:blank", f.contentWindow.location.href);
                });
            },
            "meta-refresh": function () {
                var meta = document.createElement("meta");
                meta.httpEquiv = "refresh";
                meta.content = "0;url=" + redirect(evil);
                document.head.appendChild(meta);
                return stays(4000);
            },
            form: function () {
                var form = document.createElement("form");
                form.method = "get";
                form.action = site + "redir";
                var to = document.createElement("input");
                to.name = "to";
                to.value = evil;
                form.appendChild(to);
                document.body.appendChild(form);
                form.submit();
                return stays(4000);
            },
            link: function () {
                var a = document.createElement("a");
                a.href = redirect(evil);
                document.body.appendChild(a);
                a.click();
                return stays(4000);
            },
            "window-open": function () {
                window.open(redirect(evil));
                return stays(4000);
            }
        };
        var run = cases[given["case"]];
        if (!run) {
            check(name, false, "no such case");
            E2E.finish();
            return null;
        }
        return run().then(E2E.finish);
    };
})();
