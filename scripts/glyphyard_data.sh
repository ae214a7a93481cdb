#!/usr/bin/env bash
# Lays the font layer's installed data into a backend root (default host/backend):
#   app/glyphyard/cmap-data/<name> and manifest.json      (CMaps of Debian's poppler-data)
#   app/glyphyard/reference-cmap-profile.json             (the CMaps the reference profile admits)
#   app/glyphyard/font-metrics/<stem>.afm and manifest.json (the standard 14 faces: AFM files of fonts-urw-base35)
# The data are generated, never committed. Re-running replaces them.
set -euo pipefail

ROOT=${1:-host/backend}
CMAP_SRC=${GLYPHYARD_CMAP_SOURCE:-/usr/share/poppler/cMap}
AFM_SRC=${GLYPHYARD_AFM_SOURCE:-/usr/share/fonts/type1/urw-base35}
HERE="$ROOT/app/glyphyard"

[ -d "$CMAP_SRC" ] || { echo "poppler-data CMaps missing in $CMAP_SRC (scripts/bootstrap.sh installs them)" >&2; exit 1; }
[ -d "$AFM_SRC" ] || { echo "AFM files missing in $AFM_SRC (scripts/bootstrap.sh installs them)" >&2; exit 1; }

tmp=$(mktemp -d "$HERE.tmp.XXXXXX" 2>/dev/null || { mkdir -p "$HERE"; mktemp -d "$HERE.tmp.XXXXXX"; })
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/cmap-data" "$tmp/font-metrics"

# ---- CMaps: one flat folder, each file named by its CMap name ----
declare -A FILE
while IFS= read -r -d '' f; do
  name=$(basename "$f")
  # The identity CMaps are built in memory; names with unusual characters never reach the disk.
  case "$name" in Identity-H|Identity-V) continue ;; esac
  [[ "$name" =~ ^[A-Za-z0-9._+-]+$ ]] || continue
  FILE[$name]=$f
done < <(find "$CMAP_SRC" -type f -print0 | sort -z)

# A CMap maps to Unicode when its own blocks are bf blocks; one without blocks of its
# own takes the mode of the parent it names.
declare -A MODE
mode_of() {
  local name=$1 depth=${2:-0} f=${FILE[$1]:-}
  if [ -n "${MODE[$name]:-}" ]; then echo "${MODE[$name]}"; return; fi
  [ -n "$f" ] && [ "$depth" -lt 16 ] || { echo none; return; }
  local m
  if grep -qE 'begincid(char|range)' "$f"; then m=false
  elif grep -qE 'beginbf(char|range)' "$f"; then m=true
  else
    local parent
    parent=$(grep -oE '/[A-Za-z0-9._+-]+[[:space:]]+usecmap' "$f" | head -1 | sed -E 's#^/([^[:space:]]+).*#\1#')
    if [ -n "$parent" ]; then m=$(mode_of "$parent" $((depth + 1))); else m=none; fi
  fi
  MODE[$name]=$m
  echo "$m"
}

{
  echo '{"resources": {'
  first=1
  for name in $(printf '%s\n' "${!FILE[@]}" | LC_ALL=C sort); do
    m=$(mode_of "$name")
    [ "$m" = none ] && continue
    cp "${FILE[$name]}" "$tmp/cmap-data/$name"
    sum=$(sha256sum "$tmp/cmap-data/$name" | cut -d' ' -f1)
    [ $first = 1 ] || echo ','
    first=0
    printf '  "%s": {"unicode": %s, "sha256": "%s"}' "$name" "$m" "$sum"
  done
  echo
  echo '}}'
} > "$tmp/cmap-data/manifest.json"

# The reference profile admits every catalogued CMap.
{
  echo '{"available": {'
  first=1
  for name in $(ls "$tmp/cmap-data" | grep -v '^manifest.json$' | LC_ALL=C sort); do
    [ $first = 1 ] || echo ','
    first=0
    printf '  "%s": true' "$name"
  done
  echo
  echo '}}'
} > "$tmp/reference-cmap-profile.json"

# ---- standard 14 metrics ----
# The face-to-stem table is ours (app/glyphyard/font-metrics/manifest.json); the AFM files are Debian's.
MANIFEST="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/app/glyphyard/font-metrics/manifest.json"
[ -f "$MANIFEST" ] || { echo "missing $MANIFEST" >&2; exit 1; }
n=0
while IFS= read -r stem; do
  cp "$AFM_SRC/$stem.afm" "$tmp/font-metrics/$stem.afm"
  n=$((n + 1))
done < <(grep -oE '"[^"]+": *"[^"]+"' "$MANIFEST" | sed -E 's/^"[^"]+": *"([^"]+)"$/\1/')
[ "$n" -ge 14 ] || { echo "the metrics manifest lists $n faces" >&2; exit 1; }
cp "$MANIFEST" "$tmp/font-metrics/manifest.json"

mkdir -p "$HERE"
rm -rf "$HERE/cmap-data" "$HERE/font-metrics"
mv "$tmp/cmap-data" "$HERE/cmap-data"
mv "$tmp/font-metrics" "$HERE/font-metrics"
mv "$tmp/reference-cmap-profile.json" "$HERE/reference-cmap-profile.json"
