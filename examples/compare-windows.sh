#!/bin/sh
# Converts the practice board with the Linux build's tarno and with the
# Windows build's tarno.exe under wine (in the Windows build's wine prefix),
# and compares files and console text (see compare-example.sh).
#   compare-windows.sh LINUX_BUILD WINDOWS_BUILD
set -eu
build=${1:-build}
windows=${2:-build-windows}
WINEPREFIX="$windows/wineprefix" sh examples/compare-example.sh "$build" "$build/examples/board" \
  "$windows/example-compare" "$windows/tarno.exe" "$windows/tarno-show.exe"
