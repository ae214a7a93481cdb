#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console with its arguments
# (a script path, for example).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVO_BUILD_DIR:-$root/build}"
bash "$root/scripts/build.sh"
exec "$build/app/Tarvo" "$@"
