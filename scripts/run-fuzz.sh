#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each one.
#   run-fuzz.sh                  smoke run: the seed corpus plus 20,000 inputs each (15 s at most)
#   run-fuzz.sh --time SECONDS   each target for SECONDS, keeping what it learns in
#                                build-fuzz/corpus/<target>/ (the seeds stay as they are)
#   run-fuzz.sh --runs N         each target for N inputs
#   run-fuzz.sh ... TARGET...    only these targets (fuzz_ini, ...)
# A finding stops the script with the target's output; the input that caused
# it is left in build-fuzz/findings/<target>/. docs/fuzzing.md says what to do
# with it.
set -euo pipefail
work=
cd "$(dirname "$0")/.."

runs=20000
seconds=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    fuzz_*) targets+=("$1"); shift ;;
    *) echo "usage: $0 [--time SECONDS | --runs N] [fuzz_target...]" >&2; exit 2 ;;
  esac
done

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" -DULVEK_FUZZ=ON -DULVEK_BUILD_TESTS=OFF -DULVEK_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzz_all -j"$(nproc)"

if [ "${#targets[@]}" -eq 0 ]; then
  for d in fuzz/corpus/*/; do targets+=("fuzz_$(basename "$d")"); done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp

for t in "${targets[@]}"; do
  name=${t#fuzz_}
  seeds=fuzz/corpus/$name
  findings=build-fuzz/findings/$name
  mkdir -p "$findings"
  if [ "$seconds" -gt 0 ]; then
    # A long run keeps what it learns beside the build, from run to run.
    mkdir -p "build-fuzz/corpus/$name"
    args=(-max_total_time="$seconds" -print_final_stats=1 "build-fuzz/corpus/$name" "$seeds")
  else
    # A smoke run leaves the corpus as it is: it works on a scratch copy.
    work=$(mktemp -d)
    cp -r "$seeds"/. "$work"/
    # Slow readers stop at the time cap before their count of inputs.
    args=(-runs="$runs" -max_total_time=15 "$work")
  fi
  echo "== $t"
  if ! "build-fuzz/fuzz/$t" -artifact_prefix="$findings/" -timeout=10 -rss_limit_mb=2048 "${args[@]}" \
      >"build-fuzz/findings/$name.log" 2>&1; then
    tail -n 60 "build-fuzz/findings/$name.log"
    echo "run-fuzz: $t found a fault; the input is in $findings/" >&2
    exit 1
  fi
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|Done [0-9]+ runs)' "build-fuzz/findings/$name.log" | tail -n 2 || true
  if [ -n "${work:-}" ]; then rm -rf "$work"; work=; fi
done
