#!/usr/bin/env bash
# Checks that includes go down the layers (scripts/check-layers.sh), installs
# what is missing, builds everything under AddressSanitizer +
# UndefinedBehaviorSanitizer and runs every test there with CTest.
# Then runs the threading tests under ThreadSanitizer, builds the fuzz targets
# with clang and gives each a short smoke run.
#   --no-sanitize   run the tests in the normal build instead, and skip the
#                   thread-sanitizer and fuzz passes (quick local runs)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=1
for a in "$@"; do
  case "$a" in
    --no-sanitize) sanitize=0 ;;
    *) echo "usage: $0 [--no-sanitize]" >&2; exit 2 ;;
  esac
done

# Includes go down the layers only; checked before anything is built.
./scripts/check-layers.sh
./scripts/install-deps.sh
jobs=$(nproc)

run_ctest() {
  # Tests that need a session bus get their own; the bus ends with the run.
  (cd "$1" && dbus-run-session -- ctest --output-on-failure -j"$jobs" --timeout 300)
}

if [ "$sanitize" = 0 ]; then
  # Each suite in four shard processes: a test process costs about a tenth of
  # a second to start, more than most cases (ctest in a build of your own,
  # configured without it, gives one process per case).
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULVEK_TEST_SHARDS=4
  cmake --build build -j"$jobs"
  run_ctest build
else
  # Everything is built once, sanitized, the programs and benchmarks too; the
  # tests run there (building them twice cost more than running them). Each
  # suite in four shard processes: a sanitized process takes half a second
  # to start, longer than most cases. Line tables (-g1) are all the
  # sanitizers' reports need. Clang compiles the sanitized build in about
  # two thirds of GCC's time.
  CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DULVEK_SANITIZE=ON \
    -DULVEK_TEST_SHARDS=4 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
  cmake --build build-asan -j"$jobs"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
  run_ctest build-asan
  ./scripts/run-tsan.sh
  ./scripts/run-fuzz.sh
fi
