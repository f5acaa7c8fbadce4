#!/bin/sh
# Fails when a man page does not render cleanly: any warning of groff, for
# the printer and for each text device (ASCII, also without hyphenation as
# the zips' text manuals are made, Latin-1 and UTF-8, as man shows it on a
# terminal), or of man (when it is installed), counts; a character one
# device cannot render is such a warning.
set -u
status=0
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  for device in ascii latin1 utf8; do
    warnings="$warnings$(groff -man -ww -z -T"$device" "$page" 2>&1)"
  done
  # As the zips' text manuals are made: without hyphenation, where a line
  # that can't be broken must still fit.
  warnings="$warnings$(groff -man -ww -z -Tascii -rHY=0 "$page" 2>&1)"
  if command -v man >/dev/null 2>&1; then
    warnings="$warnings$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)"
  fi
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
done
exit $status
