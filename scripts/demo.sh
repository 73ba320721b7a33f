#!/usr/bin/env bash
# The demo session, on an existing build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
echo "Built programs in $build:"
find "$build" -maxdepth 3 -type f -perm -u+x -name 'ulvek-*' -o -maxdepth 3 -type f -perm -u+x -name 'Ulvek_*' | sort
