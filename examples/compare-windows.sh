#!/bin/sh
# Converts the bundled example twice, with the Linux build's tarno and with
# the Windows build's tarno.exe under wine, each in a copy of its own: first
# with "clear", then again updating MSGAREAS.PB in place. The ProBoard files
# must be equal byte for byte after each run, and so must the console text
# (apart from the line ends).
#   compare-windows.sh LINUX_BUILD WINDOWS_BUILD
set -eu
here=$(pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$here/$1" ;; esac; }
build=$(absolute "${1:-build}")
windows=$(absolute "${2:-build-windows}")
out="$windows/example-compare"
rm -rf "$out"
"$build/examples/tarno_make_example" "$out/linux" examples/TARNO.CTL >/dev/null
"$build/examples/tarno_make_example" "$out/windows" examples/TARNO.CTL >/dev/null

for pass in clear update; do
  argument=
  [ "$pass" = clear ] && argument=clear
  (cd "$out/linux/work" && PB=../pb GE=../ge "$build/tarno" $argument >"../$pass.txt")
  # Backslashes, as a sysop on Windows writes the folders.
  (cd "$out/windows/work" && PB='..\pb' GE='..\ge' \
    sh "$here/cmake/wine-run.sh" "$windows/wineprefix" "$windows/tarno.exe" $argument >"../$pass.crlf")
  tr -d '\r' <"$out/windows/$pass.crlf" >"$out/windows/$pass.txt"
  cmp "$out/linux/$pass.txt" "$out/windows/$pass.txt"
  for file in MGROUPS.PB MSGAREAS.PB; do
    cmp "$out/linux/pb/$file" "$out/windows/pb/$file"
  done
  echo "example, $pass: tarno.exe under wine wrote the same MGROUPS.PB and MSGAREAS.PB as the Linux build"
done
