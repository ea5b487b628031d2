#!/usr/bin/env bash
# Runs the process layer's benchmarks against a build folder (default: build).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$root/build}/bin"
"$bin/bench_process_logging" --benchmark_min_time=1
python3 "$root/bench/process/instance_handoff.py" "$bin/bench_process_instance" 20
