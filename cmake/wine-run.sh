#!/bin/sh
# Runs a Windows program under wine without a display or a terminal:
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# PREFIX is the wine prefix to use; it is made on first use (once, even when
# CTest starts several tests at the same moment). Unless WINEARCH says
# otherwise, it is a Windows of the program's own width: a 32-bit program
# gets a 32-bit Windows (win32), as on the 32-bit Windows it is built for,
# and a 64-bit one a 64-bit Windows (win64). A prefix keeps the width it was
# made with.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix"
if [ -z "${WINEARCH:-}" ]; then
  # The machine field of the program's PE header: 014c is x86.
  header=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  machine=$(od -An -tx2 -j$((header + 4)) -N2 "$1" | tr -d ' ')
  if [ "$machine" = 014c ]; then WINEARCH=win32; else WINEARCH=win64; fi
fi
export WINEARCH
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
