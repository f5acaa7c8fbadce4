#!/bin/sh
# Runs a command on a pseudo-terminal of its own (script(1)), with no input:
#   on-terminal.sh COMMAND [ARGUMENTS...]
# The exit status is the command's.
set -eu
command=
for argument in "$@"; do
  quoted=$(printf '%s' "$argument" | sed "s/'/'\\\\''/g")
  command="$command '$quoted'"
done
exec script -qec "$command" /dev/null </dev/null
