#!/usr/bin/env bash
# Builds the benchmarks in a Release tree of their own (build-bench/) and runs
# every one at every size. Results go to the console and, as JSON, to
# build-bench/results/<benchmark>.json.
#   scripts/bench.sh [BENCHMARK FILTER]     e.g. scripts/bench.sh ScriptLoad
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVO_BENCH_BUILD_DIR:-$root/build-bench}"
filter="${1:-.}"
# python3 writes the generated plays of the Word session bench; node runs mammoth.
bash "$root/scripts/bootstrap.sh" python3 nodejs npm
# mammoth, the Word-to-HTML converter the Word session is timed against: into a
# cache outside the repository, never committed. Without npm or the registry
# the session bench runs without the comparison.
cache="${TARVO_BENCH_CACHE:-$HOME/.cache/tarvo-bench}"
if [ ! -f "$cache/npm/node_modules/mammoth/package.json" ] && command -v npm >/dev/null 2>&1; then
  mkdir -p "$cache/npm"
  npm install --prefix "$cache/npm" --no-save --no-package-lock --ignore-scripts --no-audit --no-fund \
    mammoth@1.13.0 >/dev/null 2>&1 || echo "bench: mammoth not installed; the Word session runs without it" >&2
fi
if [ -f "$cache/npm/node_modules/mammoth/package.json" ]; then
  export TARVO_MAMMOTH_DIR="$cache/npm/node_modules/mammoth"
fi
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
