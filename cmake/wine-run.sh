#!/bin/sh
# Runs a Windows program under wine without a display or a terminal:
#   [WINEARCH=win32] wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# PREFIX is the wine prefix to use; it is made on first use (once, even when
# CTest starts several tests at the same moment), as a 64-bit Windows unless
# WINEARCH says win32: a 32-bit Windows, for the 32-bit build.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEARCH="${WINEARCH:-win64}"
export WINEDEBUG=-all
# No Mono, no Gecko, no desktop menu entries: a console program needs none,
# and their installers would wait for a window nobody sees.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  flock "$prefix.lock" sh -c '
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot --init </dev/null >/dev/null 2>&1 || true
      wineserver --wait
    fi'
fi
exec wine "$@"
