#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command on a terminal of its own, as a user starts a console
# program: Wine gives such a program a console, which the tests of console
# output need. The command's standard output and error still come here,
# untouched by the terminal, and so does its exit status.
#   onconsole.sh SCRIPT COMMAND [ARGUMENT]...
set -euo pipefail
script=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
command=$(printf '%q ' "$@")
status=0
"$script" -qec "$command >$(printf '%q' "$log") 2>&1" /dev/null </dev/null >/dev/null || status=$?
cat "$log"
exit $status
