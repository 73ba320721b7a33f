#!/usr/bin/env bash
# The demo session, on an existing build folder (default: build): the drive
# simulator on loopback serves the sample template, and Ulvek_Nomira opens a
# working copy of the sample configuration connected to it, online, so the
# grid shows live values at once. Without a display (no DISPLAY or
# WAYLAND_DISPLAY) the same session runs on Qt's offscreen platform, saves a
# screenshot of the main window and prints what was read.
#
#   scripts/demo.sh [BUILD_DIR]
#   ULVEK_DEMO_SCREENSHOT=FILE  where the headless run puts its PNG
#                               (default: ulvek-demo.png in the work folder)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
sim=$build/tools/drivesim/ulvek-drivesim
prog=$build/programs/Ulvek_Nomira/Ulvek_Nomira
catalog=$root/resources/catalog/Catalog
template=$catalog/Ulvek/ULV400/ULV400.qvt
sample=$root/resources/catalog/Samples/PumpStation.uln

for f in "$sim" "$prog"; do
    if [[ ! -x $f ]]; then
        echo "demo: $f is missing; build first (scripts/run-demo.sh builds and runs)" >&2
        exit 1
    fi
done

# The build's installation tree of the sample catalog: its program data
# folder holds the user manual the build made (Help > User Manual).
sampleroot=$root/resources/catalog
if [[ -d $build/sample-root/Catalog ]]; then
    sampleroot=$(cd "$build/sample-root" && pwd)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ulvek-demo.XXXXXX")
simpid=
drainpid=
cleanup() {
    for pid in $simpid $drainpid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The simulator on a free loopback port; the motor speed, the DC bus and the
# motor load move so the refresh has something to show. It plays the target
# of the service programs too (memory, loader).
mkfifo "$work/drivesim.out"
"$sim" --port 0 --template "$template" --family ejd --move 5:sine --move 10:ramp --move 12:sine \
    >"$work/drivesim.out" 2>"$work/drivesim.err" &
simpid=$!
exec {simout}<"$work/drivesim.out"
port=
while IFS= read -r -t 20 line <&"$simout"; do
    if [[ $line =~ ^listening\ on\ 127\.0\.0\.1:([0-9]+)$ ]]; then
        port=${BASH_REMATCH[1]}
        break
    fi
done
if [[ -z $port ]]; then
    echo "demo: the drive simulator did not start:" >&2
    cat "$work/drivesim.err" >&2
    exit 1
fi
# The simulator's further output goes nowhere; it must not block on a full pipe.
cat <&"$simout" >/dev/null &
drainpid=$!
exec {simout}<&-

# The work folder is an installation tree of the sample: Catalog, Common and
# Samples are the build's, the program data folder is a copy whose Service
# commands (written for a drive on the simulator's default port) name this
# simulator, and tools/ holds the service programs.
for part in Catalog Common Samples; do
    ln -s "$sampleroot/$part" "$work/$part"
done
cp -r "$sampleroot/Ulvek_Nomira" "$work/Ulvek_Nomira"
sed -i "s|TCPIP:127\.0\.0\.1,5020|TCPIP:127.0.0.1,$port|g" "$work/Ulvek_Nomira/ServiceCommands.ini"
catalog=$work/Catalog

# A private profile (the user's own stays untouched) that points at the
# sample catalog, and a working copy of the sample configuration whose
# target is this simulator.
mkdir -p "$work/appdata"
printf '[Settings]\nCatalogPath=%s/\n' "$catalog" >"$work/appdata/Ulvek_Nomira.ini"
config=$work/PumpStation.uln
sed -E "s|(<target connection=\")[^\"]*(\")|\1ModbusTCP:1,1000#TCPIP:127.0.0.1,$port\2|" "$sample" >"$config"
if ! grep -q "TCPIP:127.0.0.1,$port\"" "$config"; then
    echo "demo: the sample configuration names no target connection" >&2
    exit 1
fi

echo "Drive simulator: 127.0.0.1:$port (sample template $(basename "$template"))"
echo "Configuration:   $config"

export APPDATA=$work/appdata
# The program registers itself for the user on its first start; the demo's
# registration stays in the work folder.
export XDG_DATA_HOME=$work/data
export ULVEK_NOMIRA_ONLINE=1
# The Service menu starts its tools from ULVEKTOOLSROOT (docs/service-menu.md):
# copies of the built service programs in the work folder (a link out of the
# tools folder would be refused); Faultlog finds the template at
# ../Catalog from there.
mkdir -p "$work/tools"
for tool in Romflash Faultlog Memprobe; do
    if [[ -x $build/programs/$tool/$tool ]]; then
        cp "$build/programs/$tool/$tool" "$work/tools/"
    fi
done
export ULVEKTOOLSROOT=$work/tools
# The program's diagnostics (Qt WebEngine's start-up chatter among them) go
# to a log file in the work folder; the demo's own lines come last.
log=$work/Ulvek_Nomira.log
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    shot=${ULVEK_DEMO_SCREENSHOT:-$work/ulvek-demo.png}
    echo "No display: running on Qt's offscreen platform (messages: $log)"
    status=0
    QT_QPA_PLATFORM=offscreen ULVEK_NOMIRA_SCREENSHOT=$shot "$prog" "$config" \
        >"$work/session.out" 2>"$log" || status=$?
    echo
    echo "==== Ulvek_Nomira demo session ===="
    cat "$work/session.out"
    if [[ $status -ne 0 ]]; then
        echo "Ulvek_Nomira ended with status $status; its last messages ($log):"
        tail -n 20 "$log"
    fi
    echo "Work folder (profile, configuration, screenshot, log): $work"
    exit $status
fi
status=0
echo "Ulvek_Nomira's messages go to $log"
"$prog" "$config" 2>"$log" || status=$?
if [[ $status -ne 0 ]]; then
    echo "Ulvek_Nomira ended with status $status; its last messages ($log):"
    tail -n 20 "$log"
fi
echo "Your working copy of the configuration stays in $work"
exit $status
