#!/usr/bin/env bash
# What the demo session costs on a display, as a user's desktop runs it: an
# Xvfb server of its own (software OpenGL, as a desktop without a graphics
# card), scripts/demo.sh on it, and the CPU time of Ulvek_Nomira (all its
# threads) and of the X server over a span, once with the monitor and
# oscilloscope bars running (ULVEK_NOMIRA_VIEWS=1) and once without; the
# phases alternate for the given number of rounds. The offscreen platform
# draws nothing on a screen, which is why views_bench cannot see this.
#
#   bench/views-on-display.sh [BUILD_DIR] [SECONDS] [ROUNDS]
#
# BUILD_DIR defaults to build (the demo's targets must be built), SECONDS to
# 30, ROUNDS to 3. Each line: phase, the program's and the X server's share
# of one core, and the load average (1 min) at the end of the span.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
span=${2:-30}
rounds=${3:-3}
hz=$(getconf CLK_TCK)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cputicks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

phase() {
    local views=$1 display= xpid dpid pid t0 x0 t1 x1
    # The server picks a free display and writes its number.
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    xpid=$!
    for _ in $(seq 1 100); do
        display=$(cat "$work/display")
        [[ -n $display ]] && break
        sleep 0.1
    done
    DISPLAY=:$display ULVEK_NOMIRA_VIEWS=$views TMPDIR=$work ./scripts/demo.sh "$build" >/dev/null 2>&1 &
    dpid=$!
    pid=
    for _ in $(seq 1 150); do
        pid=$(pgrep -P "$dpid" -f 'programs/Ulvek_Nomira/Ulvek_Nomira' || true)
        [[ -n $pid ]] && break
        sleep 0.2
    done
    if [[ -z $pid ]]; then
        echo "views-on-display: the demo did not start (build the demo's targets first)" >&2
        kill "$dpid" "$xpid" 2>/dev/null || true
        exit 1
    fi
    # Connected, online and, with the bars, every track sampling.
    sleep 15
    t0=$(cputicks "$pid")
    x0=$(cputicks "$xpid")
    sleep "$span"
    t1=$(cputicks "$pid")
    x1=$(cputicks "$xpid")
    printf '%-10s program %5.1f%%  X server %4.1f%%  load %s\n' \
        "$([[ $views = 1 ]] && echo views || echo no-views)" \
        "$(echo "100 * ($t1 - $t0) / $hz / $span" | bc -l)" \
        "$(echo "100 * ($x1 - $x0) / $hz / $span" | bc -l)" \
        "$(cut -d' ' -f1 /proc/loadavg)"
    kill "$pid" 2>/dev/null || true
    wait "$dpid" 2>/dev/null || true
    kill "$xpid" 2>/dev/null || true
    wait "$xpid" 2>/dev/null || true
}

for _ in $(seq 1 "$rounds"); do
    phase 1
    phase 0
done
