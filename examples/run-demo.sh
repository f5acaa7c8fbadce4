#!/bin/sh
# Runs tarno on the bundled example set-up in a scratch folder under the build
# folder, then shows what it wrote.
set -eu
build=${1:-build}
demo="$build/demo"
rm -rf "$demo"
"$build/examples/tarno_make_example" "$demo" examples/TARNO.CTL
cd "$demo/work"
PB=../pb GE=../ge ../../tarno clear
echo
echo "Groups of TARNO.CTL (letter, mode, read/write/sysop level and flags, text):"
grep -v '^;' TARNO.CTL | grep -v '^[[:space:]]*$' | sed 's/^/  /'
echo
echo "Written in $demo/pb:"
ls -l ../pb
