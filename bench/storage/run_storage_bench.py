#!/usr/bin/env python3
"""Storage benchmark: each case through the page (the real program, a page calling the bridge)
and natively (bench_storage_native: SQLite's C interface and the shell's Storage object), the
arms of a case right after one another, round after round, then calls per second and ratios.

    run_storage_bench.py <build folder> [rounds] [cases]

cases is a comma-separated list of SaveItem, LoadItem, SaveBatch, Keys (default: all).

Per round and case the native arms and the program run in turn (odd rounds start natively, even
rounds with the program), so that every ratio compares arms that ran within seconds of each
other: the speed of fsync on this machine drifts by 2x over minutes. The program runs in a folder
of its own (copied program, a zip archive holding the bench page and a plan naming the cases of
that start, its own HOME, TMPDIR and XDG folders); its database and the native ones lie under
that folder. Needs an X display (run under xvfb-run -a) like every run of the program.
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.abspath(os.path.join(here, "..", ".."))

# native case of bench_storage_native -> the page's cases measured against it
CASES = [
    ("SaveItem", ["saveDBItem", "saveDBItem-pipelined"]),
    ("LoadItem", ["loadDBItem", "loadDBItem-pipelined"]),
    ("SaveBatch", ["saveDBItems"]),
    ("Keys", ["getDBKeys"]),
]

# row title, page case, native case, target as the table states it
ROWS = [
    ("saveDBItem, one after another (2,000 calls)", "saveDBItem", "SaveItem", "-"),
    ("saveDBItem, 2,000 at once", "saveDBItem-pipelined", "SaveItem", "-"),
    ("loadDBItem, one after another", "loadDBItem", "LoadItem", "-"),
    ("loadDBItem, all at once", "loadDBItem-pipelined", "LoadItem", "-"),
    ("saveDBItems of 10,000 pairs (pairs/s)", "saveDBItems", "SaveBatch", "-"),
    ("getDBKeys of all 10,000 keys (listings/s)", "getDBKeys", "Keys", "store : SQLite >= 0.9x"),
]


class Program:
    def __init__(self, build, folder):
        self.folder = folder
        self.bindir = os.path.join(folder, "bin")
        os.makedirs(self.bindir)
        shutil.copy2(os.path.join(build, "bin", "corvane-xnb"), self.bindir)
        for name in os.listdir(os.path.join(build, "bin")):
            if name.startswith("libzivcab.so"):
                shutil.copy2(os.path.join(build, "bin", name), self.bindir, follow_symlinks=False)
        with open(os.path.join(self.bindir, "zivshell.config"), "w") as config:
            config.write("[visual]\nProductName=Storage benchmark\nStageX=800\nStageY=600\n\n"
                         "[wrapper]\narchiveManager=zip\ninterceptor=RequestInterceptor\nencrypted=false\n")
        env = dict(os.environ)
        for name in ("home", "tmp", "data", "config", "cache", "runtime"):
            os.makedirs(os.path.join(folder, name))
        os.chmod(os.path.join(folder, "runtime"), 0o700)
        env.update({
            "HOME": os.path.join(folder, "home"), "TMPDIR": os.path.join(folder, "tmp"),
            "XDG_DATA_HOME": os.path.join(folder, "data"), "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "XDG_CACHE_HOME": os.path.join(folder, "cache"), "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
            "QT_LOGGING_RULES": "js.info=true", "QT_GSTREAMER_PLAYBIN_AUDIOSINK": "fakesink",
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --no-sandbox", "QTWEBENGINE_DISABLE_SANDBOX": "1",
        })
        env.pop("XDG_SESSION_ID", None)
        self.env = env
        self.log_path = os.path.join(folder, "data", "Ostrevin", "Corvane XNB", "appLogs.txt")

    def run(self, plan):
        """Runs the page's cases in plan; returns calls per second by case."""
        with zipfile.ZipFile(os.path.join(self.bindir, "data.bin"), "w") as archive:
            archive.write(os.path.join(here, "webapp", "index.html"), "webapp/index.html")
            archive.write(os.path.join(here, "webapp", "bench.js"), "webapp/bench.js")
            archive.write(os.path.join(root, "demo", "webapp", "js", "shell.js"), "webapp/js/shell.js")
            archive.writestr("webapp/plan.js", "window.BENCH_PLAN = %s;\n" % json.dumps(plan))
        start = os.path.getsize(self.log_path) if os.path.exists(self.log_path) else 0
        result = subprocess.run([os.path.join(self.bindir, "corvane-xnb")], env=self.env, timeout=900,
                                stdout=subprocess.DEVNULL)
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            log.seek(start if os.path.getsize(self.log_path) >= start else 0)
            text = log.read()
        if result.returncode != 0 or "BENCH done failures=0" not in text:
            lines = [line for line in text.splitlines() if "BENCH" in line][-5:]
            sys.exit("the program failed (exit code %d):\n%s" % (result.returncode, "\n".join(lines)))
        return {name: int(calls) / (float(ms) / 1000.0)
                for name, calls, ms in re.findall(r"BENCH (\S+) calls=(\d+) ms=([\d.]+)", text)}


def native(build, folder, case, round_number):
    """Both native arms of one case; returns items per second by arm ("Sqlite", "Store")."""
    env = dict(os.environ, TMPDIR=folder)
    out = subprocess.run([os.path.join(build, "bin", "bench_storage_native"), "--round=%d" % round_number,
                          "--benchmark_filter=^BM_(Sqlite|Store|Paired)%s/" % case, "--benchmark_format=json"],
                         env=env, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True).stdout
    figures = {}
    for entry in json.loads(out)["benchmarks"]:
        if "sqlite_per_s" in entry:  # the arms took turns inside one benchmark
            figures["Sqlite"], figures["Store"] = entry["sqlite_per_s"], entry["store_per_s"]
        else:
            arm = "Sqlite" if entry["name"].startswith("BM_Sqlite") else "Store"
            figures[arm] = entry["items_per_second"]
    return figures


def spread(values):
    return "%.2f (%.2f to %.2f)" % (statistics.median(values), min(values), max(values))


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    chosen = sys.argv[3].split(",") if len(sys.argv) > 3 else [case for case, _ in CASES]
    page = {}    # page case -> [calls/s per round]
    arms = {}    # (native case, arm) -> [items/s per round]
    loads = []
    with tempfile.TemporaryDirectory(prefix="xnb-storage-bench-") as folder:
        program = Program(build, os.path.join(folder, "page"))
        os.makedirs(os.path.join(folder, "native"))
        for round_number in range(1, rounds + 1):
            for case, page_cases in [c for c in CASES if c[0] in chosen]:
                loads.append(load_average())
                steps = [lambda: native(build, os.path.join(folder, "native"), case, round_number),
                         lambda: program.run(page_cases)]
                if round_number % 2 == 0:
                    steps.reverse()
                results = [step() for step in steps]
                native_figures, page_figures = results if round_number % 2 else results[::-1]
                for arm, value in native_figures.items():
                    arms.setdefault((case, arm), []).append(value)
                for name in page_cases:
                    page.setdefault(name, []).append(page_figures[name])
                print("round %d %s: native %s, page %s" % (
                    round_number, case, {k: round(v) for k, v in native_figures.items()},
                    {k: round(page_figures[k]) for k in page_cases}), file=sys.stderr, flush=True)

    print("%d rounds, load average %.1f to %.1f (median %.1f)\n" % (
        rounds, min(loads), max(loads), statistics.median(loads)))
    print("| operation | page /s | SQLite /s | store /s | page : SQLite | page : store | store : SQLite | target |")
    print("|---|---|---|---|---|---|---|---|")
    for title, page_case, case, target in [r for r in ROWS if r[2] in chosen]:
        p, n, s = page[page_case], arms[(case, "Sqlite")], arms[(case, "Store")]
        print("| %s | %.0f | %.0f | %.0f | %s | %s | %s | %s |" % (
            title, statistics.median(p), statistics.median(n), statistics.median(s),
            spread([a / b for a, b in zip(p, n)]), spread([a / b for a, b in zip(p, s)]),
            spread([a / b for a, b in zip(s, n)]), target))
    print("\nRatios are speeds (calls per second) of the same round: median (min to max) over the rounds.")


if __name__ == "__main__":
    main()
