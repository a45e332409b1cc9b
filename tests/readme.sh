#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the README's transcripts show what the programs print: the
# "$ " commands of each fenced block that begins with one are run in order
# in a fresh folder, where build/ is the build folder, and the commands and
# their output together must give the block again, byte for byte. With an
# emulator, build/ holds a script per program that runs it there.
#   readme.sh README BUILDDIR [EMULATOR [ARGUMENT...]]
set -euo pipefail
readme=$1
builddir=$(cd "$2" && pwd)
shift 2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

build=$builddir
if [ $# -gt 0 ]; then
  build=$dir/build
  mkdir "$build"
  for program in "$builddir"/*; do
    [ -f "$program" ] && [ -x "$program" ] || continue
    printf '#!/bin/sh\nexec%s %q "$@"\n' "$(printf ' %q' "$@")" "$program" >"$build/${program##*/}"
    chmod +x "$build/${program##*/}"
  done
fi

# Each transcript to its own file, t1, t2 and so on.
awk -v dir="$dir" '
  /^```/ { if (!inside) { inside = 1; first = 1 } else { inside = 0; out = "" } next }
  inside && first { first = 0; if (/^\$ /) out = dir "/t" (++n) }
  inside && out != "" { print > out }
' "$readme"
ls "$dir"/t* >/dev/null 2>&1 || { echo "FAIL: $readme holds no transcript"; exit 1; }

status=0
for transcript in "$dir"/t*; do
  run=$(mktemp -d "$dir/run.XXXX")
  ln -s "$build" "$run/build"
  : >"$run.out"
  while IFS= read -r line; do
    case $line in
      '$ '*)
        printf '%s\n' "$line" >>"$run.out"
        (cd "$run" && bash -c "${line#\$ }") >>"$run.out" || true ;;
    esac
  done <"$transcript"
  if ! diff -u "$transcript" "$run.out"; then
    echo "FAIL: the programs print something else than the transcript above"
    status=1
  fi
done
exit $status
