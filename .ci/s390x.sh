#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The 64-bit big-endian IBM Z Linux build, linked statically, its tests run
# under qemu's user-mode emulator, the fault table and the syncs' table
# (through the table of system calls) included; the cases that trace with
# strace are skipped there.
set -euo pipefail
source "$(dirname "$0")/install.sh"
ci_need qemu-s390x-static qemu-user-static
ci_install_needed
bash .ci/linux-target.sh s390x-linux-gnu
