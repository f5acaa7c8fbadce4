#!/bin/sh
# Runs the command lines of the documents as written, on copies of the
# practice board, with the release files in DIST: every block of the
# sysop's documents (those packaging/sysop-documents lists: the README and
# the guide) and of the EXAMPLES sections of the man pages
# (packaging/document-commands.awk finds them), in the order they stand in,
# as a sysop who follows them would, on
# the board as the earlier blocks left it; then each block that works on the
# board once more, on a board of its own where a run has something to
# change and backups are in place (so that, say, the second command of
# "tarno --check || tarno --backup" runs too):
#   - POSIX lines (sh) in a shell of their own for each block, started in a
#     home folder that holds the downloads, with neither PB nor GE set: each
#     line must end with exit code 0 (or 1, where its last command is
#     "tarno --check" or "tarno-show --diff", which say so when something
#     differs). They install the .deb with apt and the tarball's programs
#     with install(1), and copy the systemd units into /etc: all in a mount
#     namespace of this script's own, where /usr, /var and /etc are overlays
#     in a scratch folder, so that the machine stays as it was. The board
#     they name, /bbs (or ~/bbs), is a copy of the practice board in the
#     scratch folder. systemctl and journalctl, which need a running
#     systemd, are checked for form only: their verb, and that the units
#     they name are there.
#   - crontab lines (README.md, the man page, examples/tarno.cron) run as
#     cron runs them (sh -c, cron's PATH unless the lines set one, the
#     variables of the lines) on a board converted once by hand and changed
#     since (TARNO.CTL), three nights: the first
#     converts and prints, the second has nothing to change and prints
#     nothing, the third, without SETUP.GE, prints why it failed.
#   - the systemd units pass systemd-analyze verify; tarno.service's
#     command, in its folder and with its environment, converts such a
#     board; tarno.path watches files the board has.
#   - Windows lines (bat) under wine, in a batch file for each block, with
#     each zip (its folder copied to C:\TARNO, the board to C:\BBS, and, as
#     the zip does, nothing put on the PATH: a line names tarno.exe by its
#     path): each line must leave errorlevel 0 (1 after
#     "--check" and "--diff"). schtasks, which wine can't schedule with, is
#     checked for form and the program of its task run in its place; and
#     tarno.bat runs three nights as the crontab lines do (on such a
#     board), each run a line
#     of its log, and a fourth on a log grown long, which it moves aside.
# Without root (no mount namespace) it says so and runs nothing.
#   test-documents.sh DIST WINDOWS_BUILD WINDOWS32_BUILD
set -eu
here=$(pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$here/$1" ;; esac; }
dist=$(absolute "$1")
windows64=$(absolute "$2")
windows32=$(absolute "$3")

if [ -z "${TARNO_DOCUMENTS_NAMESPACE:-}" ]; then
  if ! unshare -m true 2>/dev/null; then
    echo "documents: not run: their install lines need root and a mount namespace of their own (unshare -m)"
    exit 0
  fi
  TARNO_DOCUMENTS_NAMESPACE=1 exec unshare -m --propagation private sh "$0" "$@"
fi

work=$(mktemp -d)
drives=
cleanup() {
  for drive in $drives; do rm -rf "$drive/TARNO" "$drive/BBS" "$drive/PRACTICE" "$drive/DOCS"; done
  # Lazily: a wineserver started here may still hold files of /usr.
  for dir in etc var usr; do umount -l "/$dir" 2>/dev/null || true; done
  umount -l "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mount -t tmpfs tmpfs "$work"
for dir in usr var etc; do
  mkdir -p "$work/overlay/$dir/upper" "$work/overlay/$dir/work"
  mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$work/overlay/$dir/upper,workdir=$work/overlay/$dir/work" "/$dir"
done

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The downloads in the sysop's home folder, sudo for a sysop who is root
# already, and the practice board of the tarball.
home="$work/home"
mkdir -p "$home" "$work/bin" "$work/tarball"
cp "$dist"/* "$home/"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod 755 "$work/bin/sudo"
tar -xzf "$dist"/tarno-*-linux-x86_64.tar.gz -C "$work/tarball"
board=$(echo "$work"/tarball/tarno-*/examples/board)
[ -d "$board" ] || fail "the tarball brings no examples/board"
fresh_board() {
  rm -rf "$1"
  mkdir -p "$(dirname "$1")"
  cp -R "$board" "$1"
}
# The board of a sysop who has converted it once by hand, as the README's
# "Daily use" has it done before the nightly jobs run (a first conversion
# may warn: on the practice board, of the sysop's corner, whose group
# number names another group now; and a night with --strict refuses a
# warning), and who has changed a group text in TARNO.CTL since: a run has
# something to change there, and nothing to warn of.
tarball_tarno=$(echo "$work"/tarball/tarno-*/bin/tarno)
converted_board() {
  fresh_board "$1"
  (cd "$1/tarno" && env -i PB=../pb GE=../gecho "$tarball_tarno" </dev/null >"$work/by-hand.txt" 2>&1) ||
    { cat "$work/by-hand.txt" >&2; fail "the first conversion by hand fails"; }
  sed 's/FidoNet national echoes/FidoNet national echo areas/' "$1/tarno/TARNO.CTL" >"$work/control"
  cmp -s "$work/control" "$1/tarno/TARNO.CTL" && fail "the practice board's TARNO.CTL has no national echoes"
  cat "$work/control" >"$1/tarno/TARNO.CTL"
}
# A board where a run has something to change and backups are in place:
# there every documented command has work to do, the second of two too.
pending_board() {
  converted_board "$1"
  cp "$1/pb/MGROUPS.PB" "$1/pb/MGROUPS.BAK"
  cp "$1/pb/MSGAREAS.PB" "$1/pb/MSGAREAS.BAK"
}
fresh_board "$work/bbs"
fresh_board "$home/bbs"
# /bbs in a POSIX line is the board in the scratch folder ($2 for another).
on_board() { sed "s#\(^\|[ =\"']\)/bbs\([/ ]\|\$\)#\1${2:-$work/bbs}\2#g" "$1"; }
sysop_path="$work/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

# The Markdown files of packaging/sysop-documents, each once, in its order.
documents=$(sed -n 's/^\([^#[:space:]][^[:space:]]*\).*/\1/p' packaging/sysop-documents | awk '!seen[$0]++')
mkdir -p "$work/blocks"
# shellcheck disable=SC2086
LC_ALL=C awk -v documents=packaging/sysop-documents -v out="$work/blocks" -f packaging/documents.awk \
  -f packaging/document-commands.awk $documents docs/tarno.1 docs/tarno-show.1 >"$work/blocks.list"
checked_only=

# --------------------------------------------------------------- POSIX lines
# A block as a script that runs its lines one by one and stops at the first
# whose exit code is not the one allowed.
posix_script() {
  on_board "$1" | awk -v where="$2" '
    function quoted(text) { gsub(/\047/, "\047\\\047\047", text); return "\047" text "\047" }
    BEGIN {
      print "status() {"
      print "  case \" $3 \" in *\" $2 \"*) ;; *) echo \"FAILED: " where ", line $1: $4: exit code $2\" >&2; exit 1 ;; esac"
      print "}"
      print "units() {"
      print "  for unit; do [ -f \"/etc/systemd/system/$unit\" ] || { echo \"FAILED: " where ": no unit $unit in /etc/systemd/system\" >&2; exit 1; }; done"
      print "}"
    }
    /^[ \t]*(#|$)/ { next }
    {
      line = $0
      command = line
      sub(/^sudo +/, "", command)
      if (command ~ /^(systemctl|journalctl)( |$)/) {
        verb = command
        sub(/^[a-z]+ +(-[^ ]+ +)*/, "", verb)
        sub(/ .*/, "", verb)
        if (command ~ /^systemctl/ && verb !~ /^(daemon-reload|enable|disable|start|stop|status|list-timers|cat|edit)$/) {
          printf "FAILED: %s, line %d: systemctl has no verb \"%s\"\n", where, NR, verb > "/dev/stderr"
          exit 1
        }
        count = split(command, words, / +/)
        units = ""
        for (i = 2; i <= count; i++) if (words[i] ~ /\.(service|timer|path)$/) units = units " " words[i]
        print "units" units
        print "printf \047%s\\n\047 " quoted("checked only: " line)
        next
      }
      last = line
      gsub(/(\|\||&&|;|\|)/, "\n", last)
      sub(/.*\n/, "", last)
      sub(/^ +/, "", last)
      allowed = (last ~ /^tarno --check/ || last ~ /^tarno-show .*--diff/) ? "0 1" : "0"
      print line
      printf "status %d $? %s %s\n", NR, quoted(allowed), quoted(line)
    }'
}

run_posix_block() {
  posix_script "$1" "$2" >"$work/block.sh" || exit 1
  (cd "$home" && env -i HOME="$home" PATH="$sysop_path" LANG=C.UTF-8 TERM=dumb LOGNAME=root USER=root \
    sh "$work/block.sh" </dev/null >"$work/block.log" 2>&1) || { tail -n 30 "$work/block.log" >&2; exit 1; }
  if grep -q '^checked only: ' "$work/block.log"; then
    checked_only="$checked_only
  $2: $(sed -n 's/^checked only: //p' "$work/block.log" | paste -s -d ';' -)"
  fi
  echo "documents: $2: ran as written"
}

# ------------------------------------------------------------- crontab lines
# Three nights of each job of a crontab, each on a board of its own.
run_crontab() {
  file=$1 where=$2 night_board="$work/cron/bbs"
  variables=$(on_board "$file" "$night_board" | grep -E '^[A-Za-z_][A-Za-z0-9_]*=' || true)
  on_board "$file" "$night_board" | grep -vE '^[ \t]*(#|$)|^[A-Za-z_][A-Za-z0-9_]*=' |
    sed -E 's/^@[a-z]+ +//; s/^([^ ]+ +){5}//' >"$work/jobs"
  [ -s "$work/jobs" ] || fail "$where: no cron job"
  while IFS= read -r job; do
    converted_board "$night_board"
    night() {
      # One variable a line: a value may hold spaces, as cron takes it.
      # shellcheck disable=SC2086
      (cd "$home" && IFS='
' && env -i HOME="$home" LOGNAME=root SHELL=/bin/sh PATH=/usr/bin:/bin $variables \
        /bin/sh -c "$job" </dev/null >"$work/night.txt" 2>&1) || true
    }
    night
    [ "$(tail -n 1 "$work/night.txt")" = Done ] || { cat "$work/night.txt" >&2; fail "$where: the first night converts nothing"; }
    [ -f "$night_board/pb/MSGAREAS.BAK" ] || fail "$where: the first night keeps no backup"
    night
    [ ! -s "$work/night.txt" ] || { cat "$work/night.txt" >&2; fail "$where: a night with nothing to change prints"; }
    rm "$night_board/gecho/SETUP.GE"
    night
    grep -q 'Unable to open SETUP.GE' "$work/night.txt" || { cat "$work/night.txt" >&2; fail "$where: a failed night says nothing"; }
    [ "$(grep -c 'SETUP.GE not found' "$work/night.txt")" = 1 ] ||
      { cat "$work/night.txt" >&2; fail "$where: a failed night says its cause more than once"; }
  done <"$work/jobs"
  echo "documents: $where: three nights as cron runs them: converts and prints, is silent, says why it failed"
}

while read -r number kind where; do
  case $kind in
    sh) run_posix_block "$work/blocks/$number.sh" "$where" ;;
    crontab) run_crontab "$work/blocks/$number.crontab" "$where" ;;
  esac
done <"$work/blocks.list"
# Once more each block that works on the board, on a pending board of its
# own: "tarno --check || tarno --backup" comes to its second command only
# where the check finds a change.
while read -r number kind where; do
  [ "$kind" = sh ] && grep -q '/bbs' "$work/blocks/$number.sh" || continue
  pending_board "$work/bbs"
  pending_board "$home/bbs"
  run_posix_block "$work/blocks/$number.sh" "$where (a board with a change pending)"
done <"$work/blocks.list"
examples=/usr/share/doc/tarno/examples
[ -d "$examples" ] || fail "README.md's lines install no $examples"
run_crontab "$examples/tarno.cron" "examples/tarno.cron"

# ------------------------------------------------------------ systemd units
systemd-analyze verify "$examples/tarno.service" "$examples/tarno.timer" "$examples/tarno.path" ||
  fail "systemd-analyze verify finds fault with the units"
unit_value() { sed -n "s/^$1=//p" "$examples/$2" | on_board /dev/stdin "$3"; }
service_board="$work/service/bbs"
converted_board "$service_board"
directory=$(unit_value WorkingDirectory tarno.service "$service_board")
environment=$(unit_value Environment tarno.service "$service_board" | paste -s -d ' ' -)
command=$(unit_value ExecStart tarno.service "$service_board")
# shellcheck disable=SC2086
(cd "$directory" && env -i PATH=/usr/bin:/bin $environment $command </dev/null >"$work/service.txt" 2>&1) ||
  { cat "$work/service.txt" >&2; fail "tarno.service's command fails"; }
[ "$(tail -n 1 "$work/service.txt")" = Done ] || fail "tarno.service's command does not end in Done"
[ -f "$service_board/pb/MSGAREAS.BAK" ] || fail "tarno.service's command keeps no backup"
for watched in $(unit_value PathChanged tarno.path "$service_board"); do
  [ -f "$watched" ] || fail "tarno.path watches $watched, which the board does not have"
done
echo "documents: the systemd units pass systemd-analyze verify; tarno.service's command converts the board"

# ------------------------------------------------------------ Windows lines
# A block as a batch file: each line, then a check of the errorlevel it
# leaves ("(call )" sets it to 0 first: cd and copy do not when they work).
batch_file() {
  awk -v where="$2" '
    function task_program(line, words, count, i) {
      count = split(line, words, / +/)
      for (i = 1; i < count; i++) if (tolower(words[i]) == "/tr") return words[i + 1]
      return ""
    }
    BEGIN {
      # What the prompt would take for its own in an echo.
      gsub(/[()&|<>^]/, "", where)
      printf "@echo off\r\n"
    }
    { sub(/\r$/, "") }
    /^[ \t]*$/ || tolower($0) ~ /^(rem |@?echo off)/ { next }
    tolower($0) ~ /^set / { printf "%s\r\n", $0; next }
    {
      line = $0
      if (tolower(line) ~ /^schtasks /) {
        if (line !~ / \/create / || line !~ / \/tn [^ ]+/ || line !~ / \/sc (daily|weekly|hourly|minute|onstart|onlogon) / \
            || line !~ / \/st [0-2][0-9]:[0-5][0-9]( |$)/ || task_program(line) == "") {
          printf "FAILED: %s, line %d: not a schtasks /create with /tn, /tr, /sc and /st: %s\n", where, NR, line > "/dev/stderr"
          exit 1
        }
        printf "checked only: %s\n", line > "/dev/stderr"
        line = "call " task_program(line)
      }
      last = line
      gsub(/(\|\||&&|&|\|)/, "\n", last)
      sub(/.*\n/, "", last)
      level = (last ~ /--check/ || last ~ /--diff/) ? 2 : 1
      printf "(call )\r\n%s\r\n", line
      printf "if errorlevel %d (echo FAILED: %s, line %d: errorlevel above %d & exit /b 1)\r\n", level, where, NR, level - 1
    }' "$1"
}

run_windows() {
  width=$1 zip=$2 prefix=$3 arch=$4
  drive="$prefix/drive_c"
  drives="$drives $drive"
  rm -rf "$drive/TARNO" "$drive/BBS" "$drive/PRACTICE" "$drive/DOCS" "$work/zip"
  mkdir -p "$work/zip" "$drive/DOCS"
  unzip -q "$zip" -d "$work/zip"
  cp -R "$work"/zip/tarno-*/. "$drive/TARNO"
  cp -R "$drive/TARNO/examples/board" "$drive/BBS"
  wine_cmd() {
    WINEARCH=$arch sh "$here/cmake/wine-run.sh" "$prefix" cmd /c "$1" </dev/null
  }
  run_bat_block() {
    batch_file "$work/blocks/$1.bat" "$2" >"$drive/DOCS/$1.BAT" 2>"$work/checked.txt" ||
      { cat "$work/checked.txt" >&2; exit 1; }
    status=0
    wine_cmd "C:\\DOCS\\$1.BAT" >"$work/block.log" 2>&1 || status=$?
    [ "$status" = 0 ] || { tail -n 30 "$work/block.log" >&2; fail "$2 under wine ($width): exit code $status"; }
    echo "documents: $2: ran as written under wine ($width)"
  }
  while read -r number kind where; do
    [ "$kind" = bat ] || continue
    run_bat_block "$number" "$where"
    if [ -s "$work/checked.txt" ] && [ "$width" = x64 ]; then
      checked_only="$checked_only
  $where: $(sed 's/^checked only: //' "$work/checked.txt" | paste -s -d ';' -) (its task run)"
    fi
  done <"$work/blocks.list"
  # Each block that works on C:\BBS (or runs a task that does) once more, on
  # a pending board of its own.
  while read -r number kind where; do
    [ "$kind" = bat ] && grep -qiE 'C:\\BBS|^schtasks' "$work/blocks/$number.bat" || continue
    rm -rf "$drive/BBS"
    pending_board "$drive/BBS"
    run_bat_block "$number" "$where (a board with a change pending)"
  done <"$work/blocks.list"

  # tarno.bat beside tarno.exe, three nights on a board converted once by
  # hand and changed since.
  rm -rf "$drive/BBS"
  converted_board "$drive/BBS"
  cp "$drive/TARNO/examples/tarno.bat" "$drive/TARNO/tarno.bat"
  # Its log (--log): a line for each run, "+ 03 Jan 03:30:01 TARN Done ...".
  log="$drive/BBS/tarno/TARNO.LOG"
  runs() { tr -d '\r' <"$log" | grep -c "^[+!] [0-3][0-9] [A-Z][a-z][a-z] [0-9:]* TARN .* (exit [0-9]*$1"; }
  status=0
  wine_cmd 'C:\TARNO\tarno.bat' >"$work/night.txt" 2>&1 || status=$?
  [ "$status" = 0 ] || { cat "$work/night.txt" "$log" >&2; fail "tarno.bat ($width): the first night ends with $status"; }
  [ "$(tail -n 1 "$work/night.txt" | tr -d '\r')" = Done ] && [ -f "$drive/BBS/pb/MSGAREAS.BAK" ] &&
    tr -d '\r' <"$log" | tail -n 1 | grep -q ' TARN Done (exit 0): 8 areas written, .*, 2 backups made$' ||
    { cat "$work/night.txt" "$log" >&2; fail "tarno.bat ($width): the first night converts nothing"; }
  cp "$drive/BBS/pb/MSGAREAS.PB" "$work/converted"
  status=0
  wine_cmd 'C:\TARNO\tarno.bat' >"$work/night.txt" 2>&1 || status=$?
  [ "$status" = 0 ] && cmp -s "$drive/BBS/pb/MSGAREAS.PB" "$work/converted" &&
    [ "$(runs ', --check)')" = 2 ] && [ "$(runs '')" = 3 ] ||
    { cat "$log" >&2; fail "tarno.bat ($width): a night with nothing to change runs more than the check"; }
  rm "$drive/BBS/gecho/SETUP.GE"
  status=0
  wine_cmd 'C:\TARNO\tarno.bat' >"$work/night.txt" 2>&1 || status=$?
  [ "$status" = 1 ] && grep -q 'tarno failed' "$work/night.txt" &&
    grep -q '^! .* TARN Unable to open SETUP.GE (exit 255, --check)' "$log" ||
    { cat "$work/night.txt" "$log" >&2; fail "tarno.bat ($width): a failed night ends with $status and says nothing"; }
  # A log grown past 64 KB is moved to TARNO.OLD before the night's runs.
  head -c 70000 /dev/zero | tr '\0' x >"$log"
  wine_cmd 'C:\TARNO\tarno.bat' >"$work/night.txt" 2>&1 || true
  [ "$(wc -c <"$drive/BBS/tarno/TARNO.OLD")" = 70000 ] && [ "$(runs '')" = 1 ] ||
    fail "tarno.bat ($width): a long log is not moved aside"
  echo "documents: tarno.bat under wine ($width): converts, then only checks, then fails with errorlevel 1, logging each run; a long log moved aside"
}
run_windows x64 "$dist"/tarno-*-windows-x64.zip "$windows64/wineprefix" win64
run_windows x86 "$dist"/tarno-*-windows-x86.zip "$windows32/wineprefix" win32

printf '%s\n' "documents: every command line ran as written, except these, checked for form:$checked_only"
