// SPDX-License-Identifier: MIT
// Other users, signalled children and extended attributes for the tests of
// POSIX systems.
#include "tests/support/posix_support.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

// Runs programs in ways that runProgram alone does not offer: as another user through setpriv, as
// a child left running, or through a shell. A test asks noOtherUsers before it calls runProgramAs,
// and passes each child of startProgram to endOf, which reaps it.
std::string noOtherUsers() {
    if (geteuid() != 0)
        return "needs root to run a program as another user";
    if (findOnPath("setpriv").empty())
        return "setpriv is not installed";
    return std::string();
}

RunResult runProgramAs(const OtherUser &who, const std::string &program, const std::vector<std::string> &arguments,
                       const std::string &directory) {
    // The "--" ends setpriv's own options, so that none of the program's arguments is read as one.
    std::vector<std::string> words{"--reuid=" + who.user, "--regid=" + who.group,
                                   who.groups.empty() ? "--clear-groups" : "--groups=" + who.groups, "--"};
    // setpriv starts the program itself, so the emulator has to be named here; runProgram's own
    // fallback covers only setpriv.
    for (const std::string &word : programWords(program))
        words.push_back(word);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runProgram(findOnPath("setpriv"), words, directory);
}

pid_t startProgram(const std::string &program, const std::vector<std::string> &arguments,
                   const std::string &directory) {
    const pid_t child = fork();
    if (child == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        execProgram(program, arguments);
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // process. 127 means not started, 126 no such working directory.
        _exit(127);
    }
    return child;
}

int endOf(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit statuses end at 255, so the two kinds cannot be confused: a child ended by SIGKILL,
    // signal 9, gives 1009.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

RunResult shell(const std::string &command, const std::string &directory) {
    return runProgram("/bin/sh", {"-c", command + " 2>&1"}, directory);
}

// Between single quotes the shell expands nothing, so spaces and "$" stay as they are.
std::string inQuotes(const std::string &text) { return "'" + text + "'"; }

std::map<std::string, std::string> attributesOf(const std::string &path) {
    std::map<std::string, std::string> attributes;
    char names[4096];
    const ssize_t n = listxattr(path.c_str(), names, sizeof names);
    // The names lie end to end, each closed by a zero byte: "user.a" and "user.bc" fill 15 bytes,
    // and `at` goes 0, 7, 15. A failed listing gives -1 and an empty map.
    for (ssize_t at = 0; at < n;) {
        const std::string name = names + at;
        at += static_cast<ssize_t>(name.size()) + 1;
        char value[4096];
        const ssize_t size = getxattr(path.c_str(), name.c_str(), value, sizeof value);
        attributes[name] = size < 0 ? std::string("?") : std::string(value, static_cast<std::size_t>(size));
    }
    return attributes;
}
