#!/bin/sh
# Writes the four release files into DIST, each laid out from what the install
# rules of a build folder install (cmake --install: the programs, the man
# pages, the documents and the examples with the practice board):
#   tarno_<version>_amd64.deb               from LINUX_BUILD (shared libraries)
#   tarno-<version>-linux-x86_64.tar.gz     from STATIC_BUILD (static programs)
#   tarno-<version>-windows-x64.zip         from WINDOWS_BUILD
#   tarno-<version>-windows-x86.zip         from WINDOWS32_BUILD
# and SHA256SUMS, the checksums of the four; release files of an earlier run
# in DIST are removed first. The version is the one of CMake's project().
# The same sources give the same bytes: every file carries the time of the
# last commit (SOURCE_DATE_EPOCH), archives list their members sorted, owned
# by root, and nothing depends on the folder or the time zone of the build.
#   make-packages.sh LINUX_BUILD STATIC_BUILD WINDOWS_BUILD WINDOWS32_BUILD DIST
set -eu
here=$(pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$here/$1" ;; esac; }
linux=$(absolute "$1")
static=$(absolute "$2")
windows64=$(absolute "$3")
windows32=$(absolute "$4")
dist=$(absolute "$5")

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $linux/CMakeCache.txt" >&2; exit 1; }
name="tarno-$version"
# Every file of the packages carries the time of the last commit, so that the
# same sources give the same packages.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH
stamp="@$SOURCE_DATE_EPOCH"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$dist"
rm -f "$dist"/tarno_*_amd64.deb "$dist"/tarno-*-linux-x86_64.tar.gz "$dist"/tarno-*-windows-x64.zip \
  "$dist"/tarno-*-windows-x86.zip "$dist/SHA256SUMS"
umask 022

# The install rules of a build folder, under ROOT with PREFIX, programs
# stripped (of the compiler's .comment notes too, where there are some).
install_build() {
  DESTDIR="$2" cmake --install "$1" --prefix "$3" --strip >/dev/null
  for program in "$2/$3/bin"/*; do
    case $program in *.exe) ;; *) objcopy --remove-section=.comment "$program" ;; esac
  done
}

# Plain files 644, folders and programs 755, every time the commit's.
settle() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f ! -perm -u+x -exec chmod 644 {} +
  find "$1" -type f -perm -u+x -exec chmod 755 {} +
  find "$1" -exec touch -h -d "$stamp" {} +
}

# ------------------------------------------------------------------ the .deb
maintainer="the tarno authors <tarno@users.invalid>"

# CHANGELOG.md as a Debian changelog: an entry for each released version,
# its sections and list items as the entry's lines.
debian_changelog() {
  awk -v maintainer="$maintainer" '
    function end_entry() {
      if (open) printf "\n -- %s  %s\n\n", maintainer, date
      open = 0
    }
    /^## \[[0-9]/ {
      end_entry()
      version = $2
      gsub(/[][]/, "", version)
      command = "date -u -R -d " $4
      command | getline date
      close(command)
      printf "tarno (%s) unstable; urgency=medium\n\n", version
      open = 1
      next
    }
    /^## / { end_entry(); next }
    !open || /^$/ { next }
    /^### / { printf "  [ %s ]\n", substr($0, 5); next }
    /^- / { printf "  * %s\n", substr($0, 3); next }
    { printf "  %s\n", $0 }
    END { end_entry() }'
}

# Laid out as in a Debian source tree, where dpkg-shlibdeps looks for it.
source="$work/source"
deb="$source/debian/tarno"
install_build "$linux" "$deb" /usr
doc="$deb/usr/share/doc/tarno"
find "$deb/usr/share/man" -type f -exec gzip -9n {} +
debian_changelog <"$doc/CHANGELOG.md" | gzip -9n >"$doc/changelog.gz"
rm "$doc/CHANGELOG.md"
# The licence, in Debian's machine-readable form.
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: tarno"
  echo
  echo "Files: *"
  sed -n 's/^Copyright (c) /Copyright: /p' "$doc/LICENSE"
  echo "License: Expat"
  sed -n '/^Permission is hereby granted/,$p' "$doc/LICENSE" | sed 's/^$/./; s/^/ /'
} >"$doc/copyright"
rm "$doc/LICENSE"

# Depends: the packages of the shared libraries the programs really link
# (dpkg-shlibdeps knows the package's root by its DEBIAN folder).
mkdir -p "$deb/DEBIAN"
printf 'Source: tarno\n\nPackage: tarno\nArchitecture: any\n' >"$source/debian/control"
depends=$(cd "$source" && dpkg-shlibdeps -O debian/tarno/usr/bin/* | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }

(cd "$deb" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$deb/DEBIAN/md5sums"
# In KiB as dpkg-gencontrol counts them: each file rounded up, each folder
# one (du would count the blocks of the build machine's file system).
installed_size=$(find "$deb/usr" -printf '%y %s\n' |
  awk '$1 == "f" { total += int(($2 + 1023) / 1024); next } { total += 1 } END { print total }')
cat >"$deb/DEBIAN/control" <<CONTROL
Package: tarno
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Section: utils
Priority: optional
Description: carry GEcho echomail areas into ProBoard message areas
 tarno is for the sysop of a DOS bulletin board that runs the GEcho 1.10
 echomail processor beside ProBoard 2.0x. It reads GEcho's area list
 (SETUP.GE, AREAFILE.GE, AREAFILE.GEX) and writes ProBoard's message groups
 (MGROUPS.PB) and message areas (MSGAREAS.PB) from it, with the access levels
 and flags its control file TARNO.CTL gives each group.
 .
 It works on the board's files where they lie, such as the folder that DOSBox
 or dosemu mounts as the board's drive, and replaces them only when the whole
 run has succeeded. tarno-show prints what MGROUPS.PB and MSGAREAS.PB hold.
CONTROL
settle "$deb"
dpkg-deb --root-owner-group -Zxz --build "$deb" "$dist/tarno_${version}_amd64.deb" >/dev/null

# ------------------------------------------------------------- the tarball
stage="$work/static"
install_build "$static" "$stage" /
tree="$work/tar/$name"
mkdir -p "$tree/man"
mv "$stage/bin" "$tree/bin"
mv "$stage/share/man/man1" "$tree/man/man1"
mv "$stage/share/doc/tarno"/* "$tree/"
settle "$work/tar"
tar --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mtime="$stamp" -C "$work/tar" -cf - "$name" |
  gzip -9n >"$dist/$name-linux-x86_64.tar.gz"

# ------------------------------------------------------------ the zips
# For a Windows user, who reads them in Notepad: text files get CR LF line
# ends, and one that is not pure ASCII begins with UTF-8's byte-order mark;
# a man page becomes plain ASCII text, any warning of groff (a character it
# cannot render, say) failing the build; and README.txt holds the sysop's
# documents (the README, then the guide: packaging/sysop-documents) as one
# plain text.
# The systemd units and the crontab lines keep their LF line ends: they are
# of use only on Linux, where a CR would end up in the command.
documents="$here/packaging/sysop-documents"
# The files it lists, each once, in its order.
document_files=$(sed -n 's/^\([^#[:space:]][^[:space:]]*\).*/\1/p' "$documents" | awk '!seen[$0]++')
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
text_file() {
  crlf "$1" "$work/text"
  if LC_ALL=C grep -q '[^ -~[:cntrl:]]' "$work/text"; then
    printf '\357\273\277' | cat - "$work/text" >"$2"
  else
    cp "$work/text" "$2"
  fi
}
windows_zip() {
  stage="$work/$2-stage"
  install_build "$1" "$stage" /
  tree="$work/$2/$name"
  mkdir -p "$tree"
  mv "$stage/bin"/* "$tree/"
  for page in "$stage/share/man/man1"/*.1; do
    # Plain ASCII without hyphenation, repeated empty lines made one.
    groff -man -Tascii -rHY=0 -P-cbou -ww "$page" 2>"$work/groff.txt" | cat -s >"$work/page.txt"
    [ ! -s "$work/groff.txt" ] || { cat "$work/groff.txt" >&2; exit 1; }
    text_file "$work/page.txt" "$tree/$(basename "$page" .1).txt"
  done
  doc="$stage/share/doc/tarno"
  # shellcheck disable=SC2086
  (cd "$doc" && LC_ALL=C awk -v documents="$documents" -f "$here/packaging/documents.awk" \
    -f "$here/packaging/readme-text.awk" $document_files) >"$work/readme.txt"
  text_file "$work/readme.txt" "$tree/README.txt"
  text_file "$doc/LICENSE" "$tree/LICENSE.txt"
  text_file "$doc/CHANGELOG.md" "$tree/CHANGELOG.txt"
  # The examples, with the practice board of the native build (a cross
  # build makes none).
  mkdir -p "$tree/examples"
  cp -R "$board" "$tree/examples/board"
  for file in "$doc/examples"/*; do
    [ -f "$file" ] || continue
    case $file in
      *.service | *.timer | *.path | *.cron) cp "$file" "$tree/examples/" ;;
      *) crlf "$file" "$tree/examples/$(basename "$file")" ;;
    esac
  done
  crlf "$board/tarno/TARNO.CTL" "$tree/examples/board/tarno/TARNO.CTL"
  settle "$work/$2"
  (cd "$work/$2" && find "$name" | LC_ALL=C sort | TZ=UTC zip -X -q -@ "$dist/$name-$2.zip")
}
board="$work/tar/$name/examples/board"
windows_zip "$windows64" windows-x64
windows_zip "$windows32" windows-x86

files="tarno_${version}_amd64.deb $name-linux-x86_64.tar.gz $name-windows-x64.zip $name-windows-x86.zip"
(cd "$dist" && sha256sum $files) >"$dist/SHA256SUMS"
for file in $files SHA256SUMS; do
  echo "$(basename "$dist")/$file: $(wc -c <"$dist/$file") bytes"
done
