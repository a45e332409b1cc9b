// SPDX-License-Identifier: MIT
// What the tests of POSIX systems share beyond the harness: a program run
// as another user, a program started as a child that a test signals, and a
// file's extended attributes.
#ifndef KTF_POSIX_SUPPORT_H
#define KTF_POSIX_SUPPORT_H

#include "tests/support/harness.h"

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// Another user to run a program as, by name or number: nobody by default,
// in no group besides its own.
struct OtherUser {
    std::string user = "nobody";
    std::string group = "nogroup";
    std::string groups; // the supplementary groups, comma-separated; none when empty
};

// Why a program cannot be run as another user here (that takes root and
// setpriv), or empty when it can.
std::string noOtherUsers();

// Runs `program` as runProgram does, as the user `who`.
RunResult runProgramAs(const OtherUser &who, const std::string &program, const std::vector<std::string> &arguments,
                       const std::string &directory);

// Starts `program` in `directory` as a child of this process that a test
// can signal: its output goes nowhere, and it leaves no core dump.
pid_t startProgram(const std::string &program, const std::vector<std::string> &arguments,
                   const std::string &directory);

// Waits for a child to end: its exit status, or 1000 + the signal that
// ended it.
int endOf(pid_t child);

// A shell command's result, its standard error with its output.
RunResult shell(const std::string &command, const std::string &directory = "/");

// A word quoted for a shell's command line (it holds no quote itself).
std::string inQuotes(const std::string &text);

// Every extended attribute of a file, its access control list among them,
// by name; "?" for a value that cannot be read.
std::map<std::string, std::string> attributesOf(const std::string &path);

#endif
