#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the manual pages: mandoc has nothing to warn about in them, and
# every error message in a program's sources is spelled in its page as the
# program prints it, its file or switch standing in for the %s. Without
# mandoc (an empty MANDOC or none there) it checks nothing and exits with
# 77, which the test suite counts as skipped.
#   manpages.sh MANDOC PAGE[:SOURCEDIR]...
set -euo pipefail
mandoc=$1
shift
if [ -z "$mandoc" ] || [ ! -x "$mandoc" ]; then
  echo "mandoc is not installed: the pages cannot be checked"
  exit 77
fi
status=0
for pair in "$@"; do
  page=${pair%%:*}
  sources=${pair#"$page"}
  sources=${sources#:}
  if ! lint=$("$mandoc" -Tlint -Wwarning "$page" 2>&1) || [ -n "$lint" ]; then
    echo "$lint"
    echo "FAIL: mandoc warns about $page"
    status=1
  fi
  # The page as a reader sees it, on one line, without bold and underline.
  [ -n "$sources" ] || continue
  text=$("$mandoc" -Tascii "$page" | sed 's/.\x08//g' | tr -s ' \n' '  ')
  messages=$(grep -oh '"Error: [^"]*"' "$sources"/*.cpp "$sources"/*.h 2>/dev/null | sort -u || true)
  if [ -z "$messages" ]; then
    echo "FAIL: no messages found in $sources"
    status=1
    continue
  fi
  while IFS= read -r literal; do
    message=${literal:1:${#literal}-2}
    message=${message%\\n}
    message=${message%"${message##*[! ]}"}
    pattern=$(printf '%s' "$message" | sed -e 's/[][\\.*^$(){}?+|]/\\&/g' -e 's/%[a-z]/[^ ]+/g')
    if ! grep -Eq -- "$pattern" <<<"$text"; then
      echo "FAIL: $page does not give the message \"$message\""
      status=1
    fi
  done <<<"$messages"
done
exit $status
