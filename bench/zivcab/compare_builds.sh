#!/bin/bash
# Runs bench_zivcab of two builds in turn, round after round, so that both arms see the same
# machine load, and prints each round's real time per iteration of the chosen benchmarks.
#   bench/zivcab/compare_builds.sh BEFORE_BUILD AFTER_BUILD [ROUNDS] [FILTER]
# Both builds share the corpus in $ZIVCAB_BENCH_DIR (made by the first run).
set -euo pipefail
before="$1/bin/bench_zivcab"
after="$2/bin/bench_zivcab"
rounds="${3:-5}"
filter="${4:-BM_Compressed(RawInflate|FromArchive)/}"
for round in $(seq 1 "$rounds"); do
    for arm in before after; do
        binary=$before
        [ "$arm" = after ] && binary=$after
        "$binary" --benchmark_filter="$filter" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' \
            | awk -v arm="$arm" -v round="$round" '/^BM_/ { sub(/\/.*/, "", $1); printf "%s\t%s\t%s\t%s %s\n", round, arm, $1, $2, $3 }'
    done
done
