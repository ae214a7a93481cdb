#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
#   scripts/test.sh [--sanitize] [--long] [CTEST ARGS...]
#   --sanitize  a tree of its own, build-asan/, built with AddressSanitizer and
#               UndefinedBehaviorSanitizer
#   --long      only the long runs (label "long"), which are otherwise left out
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sanitize=0
labels=(-LE long)
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=1; shift ;;
    --long) labels=(-L long); shift ;;
    *) break ;;
  esac
done
if [ "$sanitize" = 1 ]; then
  build="${TARVO_SANITIZE_BUILD_DIR:-$root/build-asan}"
  bash "$root/scripts/bootstrap.sh"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=ON >/dev/null
  fi
  cmake --build "$build" --parallel "${TARVO_BUILD_JOBS:-$(nproc)}"
  # Leaks are reported at exit; libraries outside this project that keep
  # their caches until then are listed in the suppressions.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0}"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
else
  build="${TARVO_BUILD_DIR:-$root/build}"
  bash "$root/scripts/build.sh"
fi
export QT_QPA_PLATFORM=offscreen
# Whatever a test leaves in the temporary folder, even one that crashed, goes
# with this run's own folder.
run_tmp="$(mktemp -d "${TMPDIR:-/tmp}/tr.XXXXXX")"
trap 'rm -rf "$run_tmp"' EXIT
export TMPDIR="$run_tmp"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300 "${labels[@]}" "$@"
