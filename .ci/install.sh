# SPDX-License-Identifier: MIT
# Sourced by every step of .ci/ as it starts: the step runs from the top of
# the tree, wherever it was started from. A step says what it needs with
# `ci_need WHAT PACKAGE...`, one line for each tool or file: the PACKAGEs
# are noted when WHAT is missing, a command not on PATH or, for a WHAT with
# a '/', a path (a pattern) that names no file. Then `ci_install_needed`
# installs what was noted, if anything. `ci_install PACKAGE...` installs
# Debian packages, after an apt-get update once per CI run (.ci/run shares
# it among its steps) or once per step run on its own. apt-get waits for a
# lock that someone else holds.
cd "$(dirname "${BASH_SOURCE[0]}")/.."

ci_install() {
  if [ -z "${KTF_APT_UPDATED:-}" ] && { [ -z "${KTF_CI_STATE:-}" ] || [ ! -e "$KTF_CI_STATE/apt-updated" ]; }; then
    apt-get update
    if [ -n "${KTF_CI_STATE:-}" ]; then : >"$KTF_CI_STATE/apt-updated"; fi
  fi
  export KTF_APT_UPDATED=1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=600 "$@"
}

ci_needed=()

ci_need() {
  local what=$1
  shift
  if [[ $what == */* ]]; then
    compgen -G "$what" >/dev/null || ci_needed+=("$@")
  else
    command -v "$what" >/dev/null || ci_needed+=("$@")
  fi
}

ci_install_needed() {
  if [ ${#ci_needed[@]} -gt 0 ]; then ci_install "${ci_needed[@]}"; fi
  ci_needed=()
}
