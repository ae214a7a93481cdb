#!/bin/sh
# The console's screen and rehearsal tests on real X windows under an X
# server of its own (one 1920x1080 display: Xvfb reports a single RandR
# output, so the subtitle window shares the console's display after its
# confirmation), with screenshots left in the given folder.
# Usage: main_console_screens_xvfb_test.sh <tarvo_gui_tests> <screenshot folder>
set -e
tests_bin="$1"
shots="$2"
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run missing"; exit 77; }
rm -rf "$shots"
mkdir -p "$shots"
QT_QPA_PLATFORM=xcb TARVO_SCREENSHOT_DIR="$shots" \
  xvfb-run -a -s "-screen 0 1920x1080x24" "$tests_bin" --gtest_filter='ConsoleScreens.*:RehearsalConsole.*'
