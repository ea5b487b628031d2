#!/usr/bin/env bash
# Runs the storage benchmark against a build folder (default: build), ROUNDS rounds (default 3),
# the page's and the native arms of every case in turn; CASES (for example Keys,LoadItem) limits
# the cases. Starts an X server of its own when none is given.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-3}"
cases="${3:-SaveItem,LoadItem,SaveBatch,Keys}"
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" python3 "$root/bench/storage/run_storage_bench.py" "$build" "$rounds" "$cases"
fi
exec python3 "$root/bench/storage/run_storage_bench.py" "$build" "$rounds" "$cases"
