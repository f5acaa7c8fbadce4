#!/bin/sh
# Runs tarno on the bundled example set-up in a scratch folder under the build
# folder: first a dry run (nothing changes), then the real run, then
# tarno-show prints what was written.
set -eu
build=${1:-build}
demo="$build/demo"
rm -rf "$demo"
"$build/examples/tarno_make_example" "$demo" examples/TARNO.CTL
cd "$demo/work"
export PB=../pb GE=../ge

echo "== tarno --dry-run clear: what a real run would change"
../../tarno --dry-run clear
echo
echo "== tarno clear: the real run"
../../tarno clear
echo
echo "== tarno-show: what is in $demo/pb now"
../../tarno-show
