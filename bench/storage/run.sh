#!/usr/bin/env bash
# Runs the storage benchmark (page half and native half in one run) against a build folder
# (default: build). Starts an X server of its own when none is given.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" python3 "$root/bench/storage/run_storage_bench.py" "$build"
fi
exec python3 "$root/bench/storage/run_storage_bench.py" "$build"
