#!/usr/bin/env bash
# Builds the fuzzing tree (build-fuzz/, clang with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs one target or all of them for a
# fixed budget each.
#
#   scripts/fuzz.sh [TARGET] [SECONDS]   TARGET: a name of tests/fuzz/<name>_fuzz.cpp, several
#                                        joined by commas, or "all" (default); SECONDS: 60
#                                        by default, for each target
#   scripts/fuzz.sh --collect-seeds      refreshes tests/fuzz/seeds/ from the inputs
#                                        the tests build (normal tree)
#
# FUZZ_JOBS (4) targets run at once. Each run starts from the target's seeds,
# regressions and its own corpus under build-fuzz/corpus/<name>/; every crash,
# leak, time-out or out-of-memory input is kept in build-fuzz/findings/<name>/
# and the run goes on. A summary per target (executions, findings) is printed
# at the end; the script fails when any target has a finding.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fuzz_dir="$root/tests/fuzz"

if [ "${1:-}" = "--collect-seeds" ]; then
  build="${TARVO_BUILD_DIR:-$root/build}"
  bash "$root/scripts/build.sh" --target leafmill_tests tarvo_base_tests glyphyard_tests
  export QT_QPA_PLATFORM=offscreen TARVO_FUZZ_SEED_DIR="$fuzz_dir/seeds"
  "$build/tests/leafmill_tests" --gtest_filter='Docx*:*Docx*:Preflight*:Guarded*:LibreOfficePdf*:ResultStream*:IpcCodec*' >/dev/null
  "$build/tests/glyphyard_tests" --gtest_filter='CertificateFile*' >/dev/null
  "$build/tests/tarvo_base_tests" --gtest_filter='*Script*' >/dev/null
  echo "seeds: $(find "$fuzz_dir/seeds" -type f | wc -l) files under tests/fuzz/seeds"
  exit 0
fi

target="${1:-all}"
seconds="${2:-60}"
jobs="${FUZZ_JOBS:-4}"
build="${TARVO_FUZZ_BUILD_DIR:-$root/build-fuzz}"

bash "$root/scripts/bootstrap.sh" clang libclang-rt-14-dev
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARVO_FUZZ=ON >/dev/null
fi
cmake --build "$build" --parallel 4 --target fuzz_all

names=()
for src in "$fuzz_dir"/*_fuzz.cpp; do
  name="$(basename "$src" _fuzz.cpp)"
  if [ "$target" = "all" ] || [[ ",$target," == *",$name,"* ]]; then names+=("$name"); fi
done
if [ "${#names[@]}" -eq 0 ]; then
  echo "fuzz: no target called $target" >&2
  exit 2
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One target for the whole budget; a finding is kept and the engine restarted
# on the grown corpus until the time is used up.
run_target() {
  local name="$1" exe="$build/fuzz/$1_fuzz"
  local corpus="$build/corpus/$name" findings="$build/findings/$name" log="$build/logs/$name.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  : >"$log"
  local flags=(-timeout=10 -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1
               "-artifact_prefix=$findings/")
  if [ -f "$fuzz_dir/$name.options" ]; then
    while read -r line; do [ -n "$line" ] && flags+=("$line"); done <"$fuzz_dir/$name.options"
  fi
  [ -f "$fuzz_dir/$name.dict" ] && flags+=("-dict=$fuzz_dir/$name.dict")
  local dirs=("$corpus" "$fuzz_dir/seeds/$name")
  [ -d "$fuzz_dir/regressions/$name" ] && dirs+=("$fuzz_dir/regressions/$name")
  local stamp="$build/logs/$name.started" run_log="$build/logs/$name.run.log"
  touch "$stamp"
  local end=$((SECONDS + seconds)) execs=0 left n
  while left=$((end - SECONDS)); [ "$left" -gt 0 ]; do
    "$exe" "${flags[@]}" -max_total_time="$left" "${dirs[@]}" >"$run_log" 2>&1 || true
    n="$(grep -aoE '^#[0-9]+' "$run_log" | tail -n 1 | tr -d '#' || true)"
    execs=$((execs + ${n:-0}))
    cat "$run_log" >>"$log"
    echo "--- run ended" >>"$log"
  done
  local found
  # Only this run's findings: older ones stay until they are fixed and moved.
  found="$(find "$findings" -type f -newer "$stamp" | wc -l)"
  printf '%s executions=%s findings=%s seconds=%s\n' "$name" "$execs" "$found" "$seconds" \
    >"$build/logs/$name.summary"
}

running=0
for name in "${names[@]}"; do
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait

status=0
echo "fuzz summary (findings in $build/findings/<target>/):"
for name in "${names[@]}"; do
  cat "$build/logs/$name.summary"
  if ! grep -q ' findings=0 ' "$build/logs/$name.summary"; then status=1; fi
done
exit "$status"
