#!/usr/bin/env bash
# Installs what is needed, builds the program and opens the bundled demo web application.
#   BUILD_DIR   build folder (default: build)
# With a display the window opens and the script returns when the program ends. Without one
# (no DISPLAY) the demo runs under a virtual X server and a screenshot of its window is written to
# <build>/demo-screenshot.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The program target packs the demo into demo/data.bin and puts it and its zivshell.config into
# bin/, unless the user has put an archive or settings of their own there.
cmake --build "$build" --target corvane-xnb -j "$(nproc)"

if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
if [ -n "${DISPLAY:-}" ]; then
    exec "$build/bin/corvane-xnb"
fi
echo "run-demo: no display; running the demo under Xvfb and taking a screenshot"
BUILD_DIR="$build" bash scripts/screenshot.sh "$build/demo-screenshot.png"
