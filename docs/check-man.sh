#!/bin/sh
# Fails when a man page does not render cleanly: any warning of groff, or of
# man (when it is installed), counts.
set -u
status=0
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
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
