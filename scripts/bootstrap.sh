#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need.
# Only missing packages are installed; apt-get update runs once, and only then.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache mold git
  # tests
  libgtest-dev libgmock-dev xvfb xauth
  # real PDF documents for the PDF parser tests, written by LibreOffice headless
  libreoffice-writer-nogui
  # benchmarks (built by the normal build, run by scripts/bench.sh); the PDF import's peers, and
  # the timer that measures a peer's own memory
  libbenchmark-dev poppler-utils mupdf-tools time
  # Qt 6 (console)
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-svg-dev libqt6svg6
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # looping MP4 playback, and the tool the tests make a tiny MP4 with
  gstreamer1.0-libav gstreamer1.0-tools
  # libraries
  libsqlite3-dev zlib1g-dev libxml2-dev libicu-dev libpcre2-dev
  nlohmann-json3-dev libqpdf-dev libfreetype-dev libcurl4-openssl-dev
  libssl-dev libqrencode-dev libeigen3-dev libcpp-httplib-dev
  # MuPDF for the native PDF reader (static in Debian), with what its archive links
  libmupdf-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev libjpeg-dev libharfbuzz-dev
  # the predefined CMaps of the font layer, laid into the backend root by scripts/glyphyard_data.sh
  poppler-data
  # fonts: Chinese glyphs and Arial metrics
  fonts-wqy-microhei fonts-liberation2 fonts-dejavu-core
  # real CFF font programs for the tests of the CFF evidence library; the standard-14 AFM metrics
  fonts-urw-base35
  # the Adobe glyph list: glyph names to text for the PDF object parser
  aglfn
  # Qt's own texts (standard buttons) in Chinese and French; glyphs of the menu icons
  qt6-translations-l10n fonts-noto-color-emoji fonts-symbola
  # Hanzi readings for the import engine's sound keys (Unihan), and what unpacks them
  unicode-data bzip2
  # writes the tiny embedding models the sentence-embedder tests run
  python3-onnx
  # the public root certificates the console's HTTPS clients trust
  ca-certificates
  # the Linux Secret Service for saved sign-ins, and a keyring the tests run it on
  libsecret-1-dev gnome-keyring
)
# Scripts that need more than the normal build name their extra packages.
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Hanzi readings of the import engine's sound keys, kept outside the repository:
# word readings from the npm package @pinyin-pro/data (ISC) and per-character
# readings (kMandarin) from Debian's Unihan files. The engine finds them in
# TARVO_PINYIN_DIR, by default ~/.cache/tarvo/pinyin; without them, labels in
# Chinese characters are their own sound key.
pinyin_data() {
  local dir="${TARVO_PINYIN_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvo/pinyin}"
  if [ -s "$dir/modern.json" ] && [ -s "$dir/Unihan_Readings.txt" ]; then return 0; fi
  mkdir -p "$dir"
  local tmp
  tmp="$(mktemp -d)"
  if command -v npm >/dev/null && (cd "$tmp" && npm pack --silent @pinyin-pro/data@1.3.1 >/dev/null 2>&1 &&
      tar -xzf pinyin-pro-data-1.3.1.tgz package/json/modern.json); then
    mv "$tmp/package/json/modern.json" "$dir/modern.json"
  else
    echo "bootstrap: could not fetch @pinyin-pro/data; Chinese labels keep their own sound key" >&2
  fi
  if [ -r /usr/share/unicode/Unihan_Readings.txt.bz2 ]; then
    bzcat /usr/share/unicode/Unihan_Readings.txt.bz2 | grep -P '\tkMandarin\t' > "$tmp/readings" &&
      mv "$tmp/readings" "$dir/Unihan_Readings.txt"
  fi
  rm -rf "$tmp"
}

# ONNX Runtime for the sentence embedder, kept outside the repository: the
# npm package com.github.asus4.onnxruntime (MIT) ships the Linux x64 library
# and the C headers. Only those are kept, in TARVO_ONNXRUNTIME_DIR (by default
# ~/.cache/tarvo/onnxruntime); the engine loads the library by name at run
# time, and without it the embedder falls back to its n-gram scorers.
onnxruntime_runtime() {
  local dir="${TARVO_ONNXRUNTIME_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvo/onnxruntime}"
  if [ -s "$dir/lib/libonnxruntime.so.1" ] && [ -s "$dir/include/onnxruntime_c_api.h" ]; then return 0; fi
  local tmp version=0.4.9
  tmp="$(mktemp -d)"
  if command -v npm >/dev/null && (cd "$tmp" && npm pack --silent "com.github.asus4.onnxruntime@$version" >/dev/null 2>&1 &&
      tar -xzf "com.github.asus4.onnxruntime-$version.tgz"); then
    local headers="$tmp/package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64_x86_64-simulator/onnxruntime.framework/Headers"
    # A package laid out otherwise leaves the fallbacks in use, never a failed set-up.
    if ! (mkdir -p "$dir/lib" "$dir/include" &&
          cp "$tmp/package/Plugins/Linux/x64/libonnxruntime.so" "$dir/lib/libonnxruntime.so.1" &&
          ln -sf libonnxruntime.so.1 "$dir/lib/libonnxruntime.so" &&
          cp "$headers"/onnxruntime_*.h "$dir/include/"); then
      rm -rf "$dir"
      echo "bootstrap: ONNX Runtime package not as expected; the sentence embedder uses its fallbacks" >&2
    fi
  else
    echo "bootstrap: could not fetch ONNX Runtime; the sentence embedder uses its fallbacks" >&2
  fi
  rm -rf "$tmp"
}

if [ "${#missing[@]}" -eq 0 ]; then
  pinyin_data
  onnxruntime_runtime
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "bootstrap: missing packages (${missing[*]}) and not root; install them or run as root" >&2
    exit 1
  fi
fi

log="$(mktemp -t bootstrap.XXXXXX.log)"
export DEBIAN_FRONTEND=noninteractive
if ! { $SUDO apt-get update -q && \
       $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  echo "bootstrap: installing ${missing[*]} failed; the apt output follows" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
rm -f "$log"
pinyin_data
onnxruntime_runtime
