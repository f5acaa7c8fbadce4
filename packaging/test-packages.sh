#!/bin/sh
# Checks the four release files in DIST as a sysop meets them:
#   - SHA256SUMS lists each of them, and sha256sum -c agrees;
#   - the man pages carry the version of project() and the date of the
#     newest dated release of CHANGELOG.md, which must be that version;
#   - the .deb, unpacked with dpkg-deb -x into a scratch root: its programs
#     print the version and convert the practice board it brings to the same
#     bytes as the build tree's tarno, --help names a manual it installs,
#     its man pages render with man -l, and lintian finds no error in it;
#   - the tarball: its programs are static (file says so) and convert its
#     practice board;
#   - each zip: the files a Windows user expects, every text file with CR LF
#     line ends (the Linux examples excepted), README.txt as Notepad shows
#     it (at most 79 columns, no Markdown table, ASCII or UTF-8 with a
#     byte-order mark), programs that need no DLL beyond Windows' own,
#     tarno.exe --help naming the manual beside it, and its tarno.exe and
#     tarno-show.exe under wine of their width converting and showing its
#     practice board as on Linux (the 32-bit ones also under 64-bit
#     Windows);
#   - the command lines of the documents, run as written
#     (test-documents.sh: the .deb installed, the tarball's programs, both
#     zips under wine).
# The wine prefixes of the Windows build folders are used.
#   test-packages.sh LINUX_BUILD WINDOWS_BUILD WINDOWS32_BUILD DIST
set -eu
here=$(pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$here/$1" ;; esac; }
build=$(absolute "$1")
windows64=$(absolute "$2")
windows32=$(absolute "$3")
dist=$(absolute "$4")

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="tarno-$version"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
expect_files() {
  for file in "$@"; do [ -f "$file" ] || fail "missing: $file"; done
}
# Each program answers --version with the project's version (a Windows
# program runs under wine in WINEPREFIX).
expect_version() {
  for program in "$@"; do
    case $program in
      *.exe) shown=$(sh cmake/wine-run.sh "$WINEPREFIX" "$program" --version) ;;
      *) shown=$("$program" --version) ;;
    esac
    case $(printf '%s\n' "$shown" | tr -d '\r' | head -1) in
      "tarno $version" | "tarno-show $version") ;;
      *) fail "$program --version does not say version $version: $shown" ;;
    esac
  done
}
# A man page renders without a warning, and carries the release: the
# version of project() and the date of the newest dated CHANGELOG.md
# section, which is that version's.
release=$(sed -n 's/^## \[\([0-9][^]]*\)\] - \([0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\)$/\1 \2/p' CHANGELOG.md | head -n 1)
[ "${release% *}" = "$version" ] ||
  fail "the newest dated release of CHANGELOG.md is ${release% *}, project() says $version"
release_date=${release#* }
expect_man_page() {
  warnings=$(MANWIDTH=80 man -l "$1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man -l $1: $warnings"
  zcat -f "$1" | grep -qx "\.TH [A-Z-]* 1 \"$release_date\" \"tarno $version\" \"User Commands\"" ||
    fail "$1 is not dated $release_date for tarno $version: $(zcat -f "$1" | grep '^\.TH')"
}
# --help names the manual that the package brings beside the program.
expect_manual_named() {
  case $1 in
    *.exe) help=$(sh cmake/wine-run.sh "$WINEPREFIX" "$1" --help | tr -d '\r') ;;
    *) help=$("$1" --help) ;;
  esac
  printf '%s\n' "$help" | grep -q "See $2\.\$" || fail "$1 --help does not name $2: $(printf '%s\n' "$help" | tail -n 1)"
}

# ------------------------------------------------------------- the checksums
files="tarno_${version}_amd64.deb $name-linux-x86_64.tar.gz $name-windows-x64.zip $name-windows-x86.zip"
[ "$(cd "$dist" && ls | grep -vx SHA256SUMS | LC_ALL=C sort)" = "$(printf '%s\n' $files | LC_ALL=C sort)" ] ||
  fail "$dist holds other files than the four release files and SHA256SUMS: $(ls "$dist" | tr '\n' ' ')"
[ "$(awk '{ print $2 }' "$dist/SHA256SUMS" | LC_ALL=C sort)" = "$(printf '%s\n' $files | LC_ALL=C sort)" ] ||
  fail "SHA256SUMS does not list the four release files"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
echo "SHA256SUMS: lists the four release files, sha256sum -c agrees"

# ------------------------------------------------------------------ the .deb
deb="$dist/tarno_${version}_amd64.deb"
root="$work/deb"
dpkg-deb -x "$deb" "$root"
# The examples and the practice board, as make_example.cpp lays it out.
example_files="TARNO.CTL tarno.service tarno.timer tarno.path tarno.cron tarno.bat
  board/pb/AKA.PRO board/pb/CONFIG.PRO board/pb/MGROUPS.PB board/pb/MSGAREAS.PB
  board/gecho/SETUP.GE board/gecho/AREAFILE.GE board/gecho/AREAFILE.GEX board/tarno/TARNO.CTL"
expect_examples() {
  for file in $example_files; do expect_files "$1/$file"; done
}
expect_files "$root/usr/bin/tarno" "$root/usr/bin/tarno-show" \
  "$root/usr/share/man/man1/tarno.1.gz" "$root/usr/share/man/man1/tarno-show.1.gz" \
  "$root/usr/share/doc/tarno/copyright" "$root/usr/share/doc/tarno/changelog.gz" \
  "$root/usr/share/doc/tarno/README.md" "$root/usr/share/doc/tarno/docs/guide.md" \
  "$root/usr/share/doc/tarno/docs/engineering.md"
expect_examples "$root/usr/share/doc/tarno/examples"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "$deb: Section is not utils"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "$deb: Depends names no libc6"
expect_version "$root/usr/bin/tarno" "$root/usr/bin/tarno-show"
expect_manual_named "$root/usr/bin/tarno" 'tarno(1)'
for page in "$root"/usr/share/man/man1/*; do expect_man_page "$page"; done
sh examples/compare-example.sh "$build" "$root/usr/share/doc/tarno/examples/board" "$work/deb-example" \
  "$root/usr/bin/tarno" "$root/usr/bin/tarno-show"
# Its findings are shown (lintian's own note about running as root is none).
status=0
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || status=$?
grep -v "running with root privileges" "$work/lintian.txt" || true
[ "$status" = 0 ] || fail "lintian finds errors in $deb"
echo "$(basename "$deb"): unpacked, converts its practice board as the build tree does, man pages render, lintian: no error"

# ------------------------------------------------------------- the tarball
tarball="$dist/$name-linux-x86_64.tar.gz"
tar -xzf "$tarball" -C "$work"
tree="$work/$name"
expect_files "$tree/bin/tarno" "$tree/bin/tarno-show" "$tree/man/man1/tarno.1" "$tree/man/man1/tarno-show.1" \
  "$tree/README.md" "$tree/LICENSE" "$tree/CHANGELOG.md" "$tree/docs/guide.md" "$tree/docs/engineering.md"
expect_examples "$tree/examples"
for page in "$tree"/man/man1/*; do expect_man_page "$page"; done
for program in "$tree/bin/tarno" "$tree/bin/tarno-show"; do
  file "$program" | grep -q "statically linked" || fail "$program is not statically linked: $(file -b "$program")"
done
expect_version "$tree/bin/tarno" "$tree/bin/tarno-show"
sh examples/compare-example.sh "$build" "$tree/examples/board" "$work/tar-example" "$tree/bin/tarno" "$tree/bin/tarno-show"
echo "$(basename "$tarball"): static programs, converts its practice board as the build tree does"

# ------------------------------------------------------------------ the zips
# The headings of the sections that README.txt holds: of each file that
# packaging/sysop-documents lists, the sections it names, or every "## "
# heading of a file it names alone; a heading's spaces as \037, one a word.
sysop_sections() {
  grep -v '^#' packaging/sysop-documents | while read -r file heading; do
    if [ -n "$heading" ]; then printf '%s\n' "$heading"; else sed -n 's/^## //p' "$file"; fi
  done | tr ' ' '\037'
}

# The DLLs that every Windows from Vista on has.
windows_dlls="kernel32.dll advapi32.dll msvcrt.dll user32.dll shell32.dll ole32.dll ws2_32.dll ntdll.dll"
check_zip() {
  zip=$1 width=$2
  WINEPREFIX=$3
  export WINEPREFIX
  unzip -q "$zip" -d "$work/$width"
  tree="$work/$width/$name"
  expect_files "$tree/tarno.exe" "$tree/tarno-show.exe" "$tree/README.txt" "$tree/LICENSE.txt" \
    "$tree/CHANGELOG.txt" "$tree/tarno.txt" "$tree/tarno-show.txt"
  expect_examples "$tree/examples"
  for file in $(find "$tree" -type f | LC_ALL=C sort); do
    case $file in
      */board/pb/* | */board/gecho/*) ;;
      *.service | *.timer | *.path | *.cron)
        ! grep -q "$(printf '\r')" "$file" || fail "$file, for Linux, has CR LF line ends"
        ;;
      *.exe)
        case $width in
          x64) file -b "$file" | grep -q "^PE32+ executable (console) x86-64" ;;
          x86) file -b "$file" | grep -q "^PE32 executable (console) Intel 80386" ;;
        esac || fail "$file is not a $width console program: $(file -b "$file")"
        for dll in $(objdump -p "$file" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z'); do
          case " $windows_dlls " in
            *" $dll "*) ;;
            *) fail "$file needs $dll, which Windows does not have" ;;
          esac
        done
        ;;
      *)
        [ -z "$(sed -n '/\r$/!p' "$file")" ] || fail "$file has lines that do not end in CR LF"
        if LC_ALL=C grep -q '[^ -~[:cntrl:]]' "$file"; then
          [ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "$file is not ASCII and has no byte-order mark"
          iconv -f UTF-8 -t UTF-8 "$file" >/dev/null 2>&1 || fail "$file is not UTF-8"
        fi
        ;;
    esac
  done
  # README.txt as Notepad shows it: no line wider than 79 columns (counted in
  # characters), no Markdown table (a row of cells between "|", at most three
  # spaces in: a code block's lines begin further in).
  wide=$(tr -d '\r' <"$tree/README.txt" | LC_ALL=C awk '{ bare = $0; gsub(/[\200-\277]/, "", bare) }
    length(bare) > 79 || /^\|.*\|$/ || /^ \|.*\|$/ || /^  \|.*\|$/ || /^   \|.*\|$/ { print FNR ": " $0 }')
  [ -z "$wide" ] || fail "$tree/README.txt has lines wider than 79 columns or of a table: $wide"
  # Every section of the sysop's documents that README.txt should hold, as
  # a heading of its own.
  for section in $(sysop_sections); do
    tr -d '\r' <"$tree/README.txt" | grep -qxF "$(printf '%s' "$section" | tr '\037' ' ')" ||
      fail "$tree/README.txt has no section $section"
  done
  expect_version "$tree/tarno.exe" "$tree/tarno-show.exe"
  expect_manual_named "$tree/tarno.exe" tarno.txt
  sh examples/compare-example.sh "$build" "$tree/examples/board" "$work/$width-example" "$tree/tarno.exe" \
    "$tree/tarno-show.exe"
  echo "$(basename "$zip"): the expected files, text for Notepad, Windows' own DLLs only, converts its practice board as on Linux"
}
check_zip "$dist/$name-windows-x64.zip" x64 "$windows64/wineprefix"
check_zip "$dist/$name-windows-x86.zip" x86 "$windows32/wineprefix"
# The 32-bit programs on a 64-bit Windows (WoW64).
WINEARCH=win64 WINEPREFIX="$windows64/wineprefix" sh examples/compare-example.sh "$build" \
  "$work/x86/$name/examples/board" "$work/x86-on-x64" "$work/x86/$name/tarno.exe" "$work/x86/$name/tarno-show.exe"
echo "$name-windows-x86.zip: also converts its practice board as on Linux under 64-bit Windows"

sh packaging/test-documents.sh "$dist" "$windows64" "$windows32"
