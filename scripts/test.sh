#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test. Exits non-zero on any failure.
#   BUILD_DIR   build folder (default: build)
#   JOBS        parallel build and test jobs (default: number of cores)
#   FUZZ_SECONDS  time for the archive fuzzer (default: 60; 0 skips it)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

build="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXNB_WERROR=ON
cmake --build "$build" -j "$jobs"

# The web engine's sandbox cannot start as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QT_GSTREAMER_PLAYBIN_AUDIOSINK=fakesink

status=0
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?

if [ -x scripts/fuzz.sh ] && [ "${FUZZ_SECONDS:-60}" != "0" ]; then
    bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}" || status=$?
fi

exit $status
