#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The 32-bit x86 Linux build, linked statically: its programs and tests run
# directly on this x86-64 machine, the fault table and the syncs' table
# (through the table of system calls) included; strace for the tests that
# still trace.
set -euo pipefail
source "$(dirname "$0")/install.sh"
ci_need strace strace
ci_install_needed
bash .ci/linux-target.sh i686-linux-gnu
