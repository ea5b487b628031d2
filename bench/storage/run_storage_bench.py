#!/usr/bin/env python3
"""Storage benchmark in one run: the page half (the real program, a page calling the bridge) and
the native half (bench_storage_native), then calls per second and their ratios.

    run_storage_bench.py <build folder>

The program runs in a folder of its own (copied program, a zip archive holding the bench page,
its own HOME, TMPDIR and XDG folders); its database and the native ones lie under that folder.
Needs an X display (run under xvfb-run -a) like every run of the program.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.abspath(os.path.join(here, "..", ".."))


def install(build, folder):
    bindir = os.path.join(folder, "bin")
    os.makedirs(bindir)
    shutil.copy2(os.path.join(build, "bin", "corvane-xnb"), bindir)
    for name in os.listdir(os.path.join(build, "bin")):
        if name.startswith("libzivcab.so"):
            shutil.copy2(os.path.join(build, "bin", name), bindir, follow_symlinks=False)
    with zipfile.ZipFile(os.path.join(bindir, "data.bin"), "w") as archive:
        archive.write(os.path.join(here, "webapp", "index.html"), "webapp/index.html")
        archive.write(os.path.join(here, "webapp", "bench.js"), "webapp/bench.js")
        archive.write(os.path.join(root, "demo", "webapp", "js", "shell.js"), "webapp/js/shell.js")
    with open(os.path.join(bindir, "zivshell.config"), "w") as config:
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
    return bindir, env


def page_half(build, folder):
    bindir, env = install(build, folder)
    result = subprocess.run([os.path.join(bindir, "corvane-xnb")], env=env, timeout=900,
                            stdout=subprocess.DEVNULL)
    log_path = os.path.join(folder, "data", "Ostrevin", "Corvane XNB", "appLogs.txt")
    with open(log_path, encoding="utf-8", errors="replace") as log:
        text = log.read()
    figures = {}
    for name, calls, ms in re.findall(r"BENCH (\S+) calls=(\d+) ms=([\d.]+)", text):
        figures[name] = int(calls) / (float(ms) / 1000.0)
    if result.returncode != 0 or "BENCH done failures=0" not in text:
        sys.exit("the page half failed (exit code %d); log: %s" % (result.returncode, log_path))
    return figures


def native_half(build, folder):
    env = dict(os.environ, TMPDIR=folder)
    out = subprocess.run([os.path.join(build, "bin", "bench_storage_native"), "--benchmark_format=json"],
                         env=env, check=True, stdout=subprocess.PIPE, text=True).stdout
    figures = {}
    for entry in json.loads(out)["benchmarks"]:
        figures[entry["name"].split("/")[0]] = entry["items_per_second"]
    return figures


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
    with tempfile.TemporaryDirectory(prefix="xnb-storage-bench-") as folder:
        page = page_half(build, os.path.join(folder, "page"))
        os.makedirs(os.path.join(folder, "native"))
        native = native_half(build, os.path.join(folder, "native"))
    rows = [
        ("saveDBItem, one after another", page["saveDBItem"], native["BM_SqliteSaveItem"], native["BM_StoreSetItem"]),
        ("saveDBItem, all at once", page["saveDBItem-pipelined"], native["BM_SqliteSaveItem"], native["BM_StoreSetItem"]),
        ("loadDBItem, one after another", page["loadDBItem"], native["BM_SqliteLoadItem"], native["BM_StoreGetItem"]),
        ("loadDBItem, all at once", page["loadDBItem-pipelined"], native["BM_SqliteLoadItem"], native["BM_StoreGetItem"]),
        ("saveDBItems of 10,000 pairs (pairs/s)", page["saveDBItems"], native["BM_SqliteSaveBatch"], native["BM_StoreSetItems"]),
    ]
    print("| operation | page calls/s | native SQLite /s | page : native | store without bridge /s | page : store |")
    print("|---|---|---|---|---|---|")
    for name, p, n, s in rows:
        print("| %s | %.0f | %.0f | %.2f | %.0f | %.2f |" % (name, p, n, p / n, s, p / s))


if __name__ == "__main__":
    main()
