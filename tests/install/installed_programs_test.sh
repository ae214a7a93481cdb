#!/bin/sh
# Installs the programs under a fresh prefix and runs them there with the
# source and build folders hidden (a private mount namespace), so that every
# resource has to come from the prefix.  Exit 77 (skipped) where no mount
# namespace can be made.
set -eu
build="$1"
source="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake --install "$build" --prefix "$prefix" --component install_probe >/dev/null
mkdir -m 0700 "$work/home" "$work/run" "$work/scripts"
if ! unshare -m --propagation private true 2>/dev/null; then
    echo "SKIP: no mount namespace"
    exit 77
fi
unshare -m --propagation private env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
    QT_QPA_PLATFORM=offscreen sh -eu -c '
    mount -t tmpfs none "$1"
    if [ -d "$2" ]; then mount -t tmpfs none "$2"; fi  # a build folder outside the source folder
    test -z "$(ls -A "$1")"
    out=$("$3/bin/Tarvo" --selfcheck-sqlite)
    echo "$out"
    case "$out" in SQLITE_SELF_CHECK_OK*) ;; *) exit 1 ;; esac
    test -f "$5/tarvo/tarvo_sqlite_selfcheck_last.txt"
    out=$("$3/lib/tarvo/script_load_probe" "$4")
    echo "$out"
    case "$out" in SCRIPT_LOAD_OK*) ;; *) exit 1 ;; esac
    test -f "$4/probe.qivs"
    # The PDF worker of the import host loads its native libraries from the backend.
    test -f "$3/lib/tarvo/backend/app/glyphyard/native/libinkwalker.so"
    test -f "$3/lib/tarvo/backend/app/glyphyard/native/glyphwarden.so"
    # The import host loads its authoring schema from the backend beside it
    # before it listens, so its port line proves the prefix is complete.
    "$3/lib/tarvo/importhost" --port 0 > "$4/host.out" 2>&1 &
    host=$!
    i=0
    while [ $i -lt 100 ] && ! grep -q "^port " "$4/host.out"; do sleep 0.1; i=$((i + 1)); done
    kill $host 2>/dev/null || true
    wait $host || true
    cat "$4/host.out"
    grep -q "^port [1-9]" "$4/host.out"
' sh "$source" "$build" "$prefix" "$work/scripts" "$work/run"
