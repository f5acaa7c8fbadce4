#!/bin/sh
# Runs tarno on a copy of the practice board (made by the build) in a
# scratch folder under the build folder: first a dry run (nothing changes),
# then the real run, then tarno-show prints what was written.
set -eu
build=${1:-build}
demo="$build/demo"
rm -rf "$demo"
cp -R "$build/examples/board" "$demo"
cd "$demo/tarno"
export PB=../pb GE=../gecho

echo "== tarno --dry-run clear: what a real run would change"
../../tarno --dry-run clear
echo
echo "== tarno clear: the real run"
../../tarno clear
echo
echo "== tarno-show: what is in $demo/pb now"
../../tarno-show
