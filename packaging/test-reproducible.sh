#!/bin/sh
# Builds the release files a second time, from a copy of the sources in
# another folder (the files git tracks and those it does not ignore, as they
# are now: what a clone of this tree holds), with the same SOURCE_DATE_EPOCH,
# and fails unless each file is byte for byte the one in DIST. The copy's
# build folders are its own, built side by side; its Windows builds build
# the programs alone, as the test suite is no part of a release file.
#   test-reproducible.sh DIST [JOBS]
set -eu
here=$(pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$here/$1" ;; esac; }
dist=$(absolute "$1")
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
[ -n "${SOURCE_DATE_EPOCH:-}" ] || { echo "SOURCE_DATE_EPOCH is not set (make sets it from the last commit)" >&2; exit 1; }

# Another folder, of another depth than this one's.
other=$(mktemp -d "${TMPDIR:-/tmp}/tarno-again.XXXXXX")
trap 'rm -rf "$other"' EXIT
mkdir -p "$other/a/copy"
git ls-files -z --cached --others --exclude-standard |
  xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
  tar --null -T - -cf - | tar -xf - -C "$other/a/copy"

started=$(date +%s)
make -C "$other/a/copy" --no-print-directory -j4 package JOBS="$jobs" WINDOWS_TARGETS="tarno tarno-show" \
  BUILD=build DEB_BUILD=build-deb STATIC_BUILD=build-static WINDOWS_BUILD=build-windows \
  WINDOWS32_BUILD=build-windows32 DIST=dist >"$other/build.log" 2>&1 ||
  { tail -n 40 "$other/build.log" >&2; echo "FAILED: the second build in $other/a/copy" >&2; exit 1; }

status=0
for file in "$dist"/*; do
  name=$(basename "$file")
  if [ ! -f "$other/a/copy/dist/$name" ]; then
    echo "FAILED: the second build made no $name" >&2
    status=1
  elif ! cmp -s "$file" "$other/a/copy/dist/$name"; then
    echo "FAILED: $name differs when built in another folder" >&2
    status=1
  fi
done
for file in "$other/a/copy/dist"/*; do
  [ -e "$dist/$(basename "$file")" ] || { echo "FAILED: only the second build made $(basename "$file")" >&2; status=1; }
done
[ "$status" = 0 ] || exit 1
echo "release files: built again in another folder ($(($(date +%s) - started)) s), the same bytes: $(cd "$dist" && ls | tr '\n' ' ')"
