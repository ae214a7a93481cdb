#!/usr/bin/env bash
# Builds the benchmarks in a Release tree of their own (build-bench/) and runs
# every one at every size. Results go to the console and, as JSON, to
# build-bench/results/<benchmark>.json.
#   scripts/bench.sh [BENCHMARK FILTER]     e.g. scripts/bench.sh ScriptLoad
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVO_BENCH_BUILD_DIR:-$root/build-bench}"
filter="${1:-.}"
bash "$root/scripts/bootstrap.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --parallel "${TARVO_BUILD_JOBS:-4}" --target benchmarks
mkdir -p "$build/results"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
for exe in "$build"/bench/*_bench; do
  name="$(basename "$exe")"
  "$exe" --benchmark_filter="$filter" --benchmark_out="$build/results/$name.json" --benchmark_out_format=json
done
