#!/usr/bin/env bash
# Builds the zivcab archive fuzzer (clang libFuzzer with AddressSanitizer) and runs it.
#   scripts/fuzz.sh [SECONDS]     total time including the build (default 60)
#   FUZZ_BUILD_DIR                build folder (default: build-fuzz)
# Seeds are valid archives that the fuzzer binary writes itself; the corpus grows in
# $FUZZ_BUILD_DIR/corpus between runs. Exits non-zero when the fuzzer finds a crash, a leak or a
# hang; the input is kept in $FUZZ_BUILD_DIR/findings/ and belongs, once fixed, in
# tests/zivcab/data/fuzz-findings/ (tst_archive replays every file there).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

total="${1:-60}"
out="${FUZZ_BUILD_DIR:-build-fuzz}"
start=$(date +%s)
mkdir -p "$out/obj" "$out/seeds" "$out/corpus" "$out/findings"

moc="$(pkg-config --variable=host_bins Qt5Core)/moc"
[ -x "$moc" ] || moc=/usr/lib/qt5/bin/moc
flags=(-std=c++17 -fPIC -g -O1 -Wall -Wextra -DZIVCAB_STATIC -DQT_NO_DEBUG -I"$root"
       $(pkg-config --cflags Qt5Core) -fsanitize=fuzzer-no-link,address)

"$moc" zivcab/archive.h -o "$out/moc_archive.cpp"
sources=(zivcab/*.cpp "$out/moc_archive.cpp" tests/zivcab/fuzz/fuzz_archive.cpp)
objects=()
pids=()
for src in "${sources[@]}"; do
    obj="$out/obj/$(basename "${src%.cpp}").o"
    objects+=("$obj")
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find zivcab -newer "$obj" -name '*.h' | head -1)" ]; then
        clang++ "${flags[@]}" -c "$src" -o "$obj" &
        pids+=($!)
    fi
done
for pid in "${pids[@]}"; do wait "$pid"; done
clang++ -fsanitize=fuzzer,address "${objects[@]}" $(pkg-config --libs Qt5Core) -lz -lisal -o "$out/fuzz_archive"

rm -f "$out"/seeds/*
ZIVCAB_FUZZ_MAKE_SEEDS="$out/seeds" "$out/fuzz_archive"

elapsed=$(( $(date +%s) - start ))
seconds=$(( total - elapsed ))
[ "$seconds" -ge 10 ] || seconds=10
echo "fuzz: running the archive fuzzer for ${seconds}s"
# Findings keep libFuzzer's own names (crash-*, leak-*, timeout-*, oom-*).
"$out/fuzz_archive" "$out/corpus" "$out/seeds" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$out/findings/" -print_final_stats=1 2>"$out/fuzz.log" || {
    status=$?
    tail -40 "$out/fuzz.log"
    echo "fuzz: FAILED (status $status); inputs in $out/findings/" >&2
    exit "$status"
}
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$out/fuzz.log" | sort -u || true
echo "fuzz: no findings"
