#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Follows the README as a new user would: its fenced blocks are run in
# order, in a fresh copy of the sources (the tracked files, or those of a
# source archive), so that the build commands build there for real.
#   - A block whose first line begins with "$ " is a transcript: its
#     commands are run and, with their output, must give the block again,
#     byte for byte.
#   - A ```sh block: each command must end with status 0.
#   - A ```sh root block installs into the system. It runs only with
#     --system, as root, which .ci/package.sh does, with the .deb at hand
#     and `cmake --install` sent under a temporary DESTDIR; otherwise its
#     commands are listed as left to that step.
#   - A ```sh ci block is the test command: each of its lines must be one
#     that .ci/linux.sh runs. It is not run here, since it runs this test.
# The programs that the README calls by name are the ones of BUILDDIR,
# or with --system the ones that the README's own commands install.
#   readme.sh README SOURCEDIR BUILDDIR [--system PACKAGEDIR]
set -euo pipefail
readme=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source=$(cd "$2" && pwd)
builddir=$(cd "$3" && pwd)
system=
packages=
if [ "${4:-}" = --system ]; then
  system=1
  packages=$(cd "$5" && pwd)
  [ "$(id -u)" = 0 ] || { echo "FAIL: --system runs the install commands and needs root"; exit 1; }
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

walk=$dir/src
mkdir "$walk"
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$source" ls-files -z --cached --others --exclude-standard |
    tar -C "$source" --null -T - --ignore-failed-read -cf - | tar -C "$walk" -xf -
else
  tar -C "$source" --exclude='./build*' -cf - . | tar -C "$walk" -xf -
fi

bin=$dir/bin
mkdir "$bin"
if [ -n "$system" ]; then
  cp "$packages"/*.deb "$walk/"
  # Root needs no sudo; this one keeps the environment, DESTDIR with it.
  # The install's manifest names the files without DESTDIR: a removal by
  # it removes them under DESTDIR.
  cat >"$bin/sudo" <<'SUDO'
#!/bin/sh
if [ "$1" = xargs ] && [ "$2" = rm ] && [ -n "${DESTDIR:-}" ]; then
  shift 2
  sed "s|^|$DESTDIR|" | xargs rm "$@"
  exit
fi
exec "$@"
SUDO
  chmod +x "$bin/sudo"
  export DESTDIR=$dir/root
  export PATH=$bin:$DESTDIR/usr/local/bin:$PATH
else
  for program in ktfcomp ktfinfo; do
    ln -s "$builddir/$program" "$bin/$program"
  done
  export PATH=$bin:$PATH
fi

# Each block to its own file, b001, b002 and so on, its first line its
# kind: transcript, sh, root or ci.
mkdir "$dir/blocks"
awk -v dir="$dir/blocks" '
  /^```/ {
    if (!inside) {
      inside = 1; first = 1; info = substr($0, 4)
      kind = info == "sh" ? "sh" : info == "sh root" ? "root" : info == "sh ci" ? "ci" : info == "" ? "text" : "other"
      if (kind != "text" && kind != "other") { out = sprintf("%s/b%03d", dir, ++n); print kind > out }
    } else { inside = 0; out = "" }
    next
  }
  inside && first { first = 0; if (kind == "text" && /^\$ /) { out = sprintf("%s/b%03d", dir, ++n); print "transcript" > out } }
  inside && out != "" { print > out }
' "$readme"
ls "$dir"/blocks/b* >/dev/null 2>&1 || { echo "FAIL: $readme holds no command"; exit 1; }

status=0
left=()
for block in "$dir"/blocks/b[0-9][0-9][0-9]; do
  kind=$(head -n 1 "$block")
  tail -n +2 "$block" >"$block.body"
  case $kind in
    transcript)
      : >"$block.out"
      while IFS= read -r line; do
        case $line in
          '$ '*)
            printf '%s\n' "$line" >>"$block.out"
            (cd "$walk" && bash -c "${line#\$ }") </dev/null >>"$block.out" 2>&1 || true ;;
        esac
      done <"$block.body"
      if ! diff -u "$block.body" "$block.out"; then
        echo "FAIL: the programs print something else than the transcript above"
        status=1
      fi ;;
    sh | root)
      while IFS= read -r line; do
        [ -n "$line" ] || continue
        if [ "$kind" = root ] && [ -z "$system" ]; then
          left+=("$line")
          continue
        fi
        echo "\$ $line"
        # A question, such as apt's before it removes, is answered yes,
        # as the user who follows the README would.
        if ! (cd "$walk" && bash -c "$line" < <(yes)) >"$block.out" 2>&1; then
          printf '%s\n' "$(cat "$block.out")"
          echo "FAIL: the command above ends with a status other than 0"
          status=1
        fi
      done <"$block.body" ;;
    ci)
      while IFS= read -r line; do
        grep -qxF -- "$line" "$source/.ci/linux.sh" || {
          echo "FAIL: .ci/linux.sh does not run the README's test command: $line"
          status=1
        }
      done <"$block.body" ;;
  esac
done
if [ ${#left[@]} -gt 0 ]; then
  echo "Left to .ci/package.sh, which runs them as root (readme.sh --system):"
  printf '  %s\n' "${left[@]}"
fi
exit $status
