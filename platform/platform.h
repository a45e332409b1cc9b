// SPDX-License-Identifier: MIT
// The services of the operating system that both programs need, one header
// by concern: files and locks (files.h), folders (folders.h), the rules for
// names (naming.h), requests to end a run (signals.h), and the command line
// and standard output (console.h). Names are UTF-8 text (or bytes, where
// the system's names are bytes). posix.cpp and windows.cpp each implement
// all of it for their system.
#ifndef KTF_PLATFORM_H
#define KTF_PLATFORM_H

#include "platform/console.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/naming.h"
#include "platform/signals.h"

#endif
