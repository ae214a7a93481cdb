#!/usr/bin/env bash
# Builds the benchmarks in a Release tree of their own (build-bench/) and runs
# every one at every size. Results go to the console and, as JSON, to
# build-bench/results/<benchmark>.json.
# After the runs it prints one table over every case (bench/table.py).
#   scripts/bench.sh [BENCHMARK FILTER]     e.g. scripts/bench.sh ScriptLoad
#   scripts/bench.sh --smallest             every case once, at its smallest size
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVO_BENCH_BUILD_DIR:-$root/build-bench}"
smallest=0
if [ "${1:-}" = "--smallest" ]; then smallest=1; shift; fi
filter="${1:-.}"
# python3 writes the generated plays; node runs mammoth. A Node.js that
# brings its own npm (NodeSource's) conflicts with Debian's npm package, so
# the packages are asked for only where the commands are missing.
extra=(python3)
command -v node >/dev/null 2>&1 || extra+=(nodejs)
command -v npm >/dev/null 2>&1 || extra+=(npm)
bash "$root/scripts/bootstrap.sh" "${extra[@]}"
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
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
if [ "$smallest" = 1 ]; then
  # The same smallest runs as CTest's, whose last test prints the table.
  rm -rf "$build/bench/smallest" && mkdir -p "$build/bench/smallest"
  ctest --test-dir "$build" -L bench --output-on-failure
  python3 "$root/bench/table.py" "$build/bench/smallest"
  exit
fi
rm -rf "$build/results" && mkdir -p "$build/results"
for exe in "$build"/bench/*_bench; do
  name="$(basename "$exe")"
  # With a filter, a program none of whose cases match has nothing to run.
  "$exe" --benchmark_filter="$filter" --benchmark_out="$build/results/$name.json" --benchmark_out_format=json \
    || [ "$filter" != "." ]
done
echo
python3 "$root/bench/table.py" "$build/results"
