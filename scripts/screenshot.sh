#!/usr/bin/env bash
# Takes a screenshot of the demo window under a virtual X server, so that what a user sees can be
# looked at without a display.
#   scripts/screenshot.sh [OUTPUT.png]     (default: <build>/demo-screenshot.png)
#   BUILD_DIR   build folder holding bin/corvane-xnb with the demo archive (default: build)
#   WAIT_SECONDS  longest wait for the demo page to be ready (default: 90)
#   SECTION     the title of a demo section to scroll into view first, e.g. SECTION=Zip
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$root/${BUILD_DIR:-build}" && pwd)"
output="$(realpath -m "${1:-$build/demo-screenshot.png}")"
program="$build/bin/corvane-xnb"
[ -x "$program" ] || { echo "screenshot: $program not built" >&2; exit 1; }

# The run keeps its log, lock and web data in a folder of its own.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp" "$work/data" "$work/config" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" TMPDIR="$work/tmp" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" QT_LOGGING_RULES="js.info=true"
export QT_GSTREAMER_PLAYBIN_AUDIOSINK=fakesink
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export SHOT_PROGRAM="$program" SHOT_OUTPUT="$output" SHOT_WAIT="${WAIT_SECONDS:-90}"
export SHOT_LOG="$work/data/Ostrevin/Corvane XNB/appLogs.txt"
# The demo scrolls to a section when asked through an application event (--open-uri).
export SHOT_ARGS="" SHOT_READY="demo ready"
if [ -n "${SECTION:-}" ]; then
    SHOT_ARGS="--open-uri=demo:show=$SECTION"
    SHOT_READY="demo showing $SECTION"
fi

xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$SHOT_PROGRAM" ${SHOT_ARGS:+"$SHOT_ARGS"} & pid=$!
    for _ in $(seq 1 $((SHOT_WAIT * 5))); do
        grep -qF "$SHOT_READY" "$SHOT_LOG" 2>/dev/null && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.2
    done
    sleep 1   # let the last answers paint
    import -window root "$SHOT_OUTPUT"
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    grep -qF "$SHOT_READY" "$SHOT_LOG"
' || { echo "screenshot: the demo did not report ready; log:" >&2; cat "$SHOT_LOG" >&2 || true; exit 1; }
echo "screenshot: $output"
