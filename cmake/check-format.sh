#!/bin/sh
# Checks the layout that .clang-format states on the lines written with it:
# every line of the C++ sources whose last change (git blame) was made in a
# commit that already had .clang-format, or that is not committed yet. Lines
# from before keep the layout they were given by hand, so that no mass
# reformat is needed and a branch begun before .clang-format is not held to
# it. Exits 1 when such a line is laid out otherwise.
#   check-format.sh [--fix]    (--fix lays those lines out instead)
set -eu
if [ "${1:-}" = --fix ]; then mode=-i; else mode="--dry-run --Werror"; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp' \
  'bench/*.cpp' 'bench/*.hpp' 'examples/*.cpp' >"$work/files"

# The commit of each line, file by file (a boundary commit's ^ dropped).
n=0
while read -r file; do
  n=$((n + 1))
  git blame -l -s -- "$file" | awk '{ sha = $1; sub(/^\^/, "", sha); print sha }' >"$work/$n.lines"
done <"$work/files"

# The commits that had .clang-format, and the lines not committed yet.
cat "$work"/*.lines | sort -u >"$work/commits"
: >"$work/styled"
while read -r sha; do
  case $sha in
    *[!0]*) git cat-file -e "$sha:.clang-format" 2>/dev/null && echo "$sha" >>"$work/styled" ;;
    *) echo "$sha" >>"$work/styled" ;;
  esac
done <"$work/commits"

status=0
n=0
while read -r file; do
  n=$((n + 1))
  ranges=$(awk 'NR == FNR { styled[$1] = 1; next }
    ($1 in styled) { if (!start) start = FNR; end = FNR; next }
    start { printf "--lines=%d:%d ", start, end; start = 0 }
    END { if (start) printf "--lines=%d:%d ", start, end }' "$work/styled" "$work/$n.lines")
  [ -n "$ranges" ] || continue
  # shellcheck disable=SC2086 # the options and ranges are words
  clang-format $mode $ranges "$file" || status=1
done <"$work/files"
exit $status
