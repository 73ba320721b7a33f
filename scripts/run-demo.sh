#!/usr/bin/env bash
# Installs what is missing, builds what the demo runs, and runs the demo.
# Only the programs, the drive simulator and the user manual (with what they
# link) are built: the test suites, benchmarks and fuzz targets are left to
# scripts/run-tests.sh, so the first run takes minutes less.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target Ulvek_Nomira Romflash Faultlog Memprobe ulvek-drivesim user_manual
exec ./scripts/demo.sh build
