#!/bin/sh
# Converts the practice board twice, with the Linux build's tarno and with
# another tarno (a Linux program, or a Windows .exe run under wine in the
# prefix WINEPREFIX names), each in a copy of its own: first with "clear",
# then again updating MSGAREAS.PB in place. The ProBoard files must be equal
# byte for byte after each run, and so must the console text (apart from the
# line ends), which ends in "Done". With TARNO_SHOW, that tarno-show must
# print the result as the Linux build's does (the file names it shows with
# either separator). BOARD is a practice board: the build's, or the one a
# release file brings.
#   [WINEPREFIX=PREFIX] compare-example.sh LINUX_BUILD BOARD SCRATCH TARNO [TARNO_SHOW]
set -eu
here=$(pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$here/$1" ;; esac; }
build=$(absolute "$1")
board=$(absolute "$2")
out=$(absolute "$3")
program=$(absolute "$4")
show=${5:+$(absolute "$5")}
rm -rf "$out"
mkdir -p "$out"
cp -R "$board" "$out/linux"
cp -R "$board" "$out/other"
chmod -R u+w "$out"

# Runs a program of the other build in the current folder: a Windows one
# under wine, with the folders written with backslashes, as a sysop on
# Windows writes them.
run_other() {
  case $1 in
    *.exe) PB='..\pb' GE='..\gecho' sh "$here/cmake/wine-run.sh" "$(absolute "$WINEPREFIX")" "$@" ;;
    *) PB=../pb GE=../gecho "$@" ;;
  esac
}

for pass in clear update; do
  argument=
  [ "$pass" = clear ] && argument=clear
  (cd "$out/linux/tarno" && PB=../pb GE=../gecho "$build/tarno" $argument >"../$pass.txt")
  (cd "$out/other/tarno" && run_other "$program" $argument >"../$pass.raw")
  tr -d '\r' <"$out/other/$pass.raw" >"$out/other/$pass.txt"
  cmp "$out/linux/$pass.txt" "$out/other/$pass.txt"
  [ "$(tail -n 1 "$out/other/$pass.txt")" = Done ]
  for file in MGROUPS.PB MSGAREAS.PB; do
    cmp "$out/linux/pb/$file" "$out/other/pb/$file"
  done
  echo "example, $pass: $program wrote the same MGROUPS.PB and MSGAREAS.PB as the Linux build"
done
if [ -n "$show" ]; then
  (cd "$out/linux/tarno" && PB=../pb "$build/tarno-show" >../show.raw)
  (cd "$out/other/tarno" && run_other "$show" >../show.raw)
  tr '\\' / <"$out/linux/show.raw" >"$out/linux/show.txt"
  tr -d '\r' <"$out/other/show.raw" | tr '\\' / >"$out/other/show.txt"
  cmp "$out/linux/show.txt" "$out/other/show.txt"
  echo "example: $show showed the result as the Linux build does"
fi
