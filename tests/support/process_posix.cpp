// SPDX-License-Identifier: MIT
// Starting a program and capturing its standard output on POSIX systems.
#include "tests/support/harness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

std::string consoleText(const std::string &text) { return text; }

// Every file system here leaves holes where nothing was written.
void makeSparse(const std::string &) {}

namespace {

// A command laid out for exec, the emulator's words before it: made before
// a fork, so that the child only calls exec.
struct ExecCommand {
    std::vector<std::string> words;
    std::vector<char *> emulated; // the emulator's words, then the program's
    char **direct;                // the program's words

    ExecCommand(const std::string &program, const std::vector<std::string> &arguments) : words(emulator()) {
        const std::size_t skip = words.size();
        words.push_back(program);
        words.insert(words.end(), arguments.begin(), arguments.end());
        for (std::string &word : words)
            emulated.push_back(&word[0]);
        emulated.push_back(nullptr);
        direct = emulated.data() + skip;
    }
    ExecCommand(const ExecCommand &) = delete;
    ExecCommand &operator=(const ExecCommand &) = delete;

    // Returns only when the program could be started neither way.
    void exec() const {
        execv(direct[0], direct);
        if (errno == ENOEXEC && direct != emulated.data())
            execvp(emulated[0], emulated.data());
    }
};

} // namespace

std::string findOnPath(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::string candidate = directory + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

void execProgram(const std::string &program, const std::vector<std::string> &arguments) {
    ExecCommand(program, arguments).exec();
}

RunResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                     const std::string &directory, const RunOptions &options) {
    // Both ends close at an exec: a program that another thread starts
    // meanwhile gets neither, and this run's output ends when its own
    // program ends. The child's standard output is a copy that stays open.
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const ExecCommand command(program, arguments);
    // Standard error goes to a file of its own, read once the program ends.
    char errorName[] = "/tmp/ktf-stderr-XXXXXX";
    const int errorFile = mkostemp(errorName, O_CLOEXEC);
    if (errorFile < 0)
        throw std::runtime_error("mkostemp failed");
    unlink(errorName);

    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        if (pipeEnds[1] == STDOUT_FILENO)
            fcntl(STDOUT_FILENO, F_SETFD, 0);
        else
            dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        if (pipeEnds[1] != STDOUT_FILENO)
            close(pipeEnds[1]);
        dup2(errorFile, STDERR_FILENO);
        if (options.fileSizeLimit != 0) {
            // SIGXFSZ stays at its default, which ends the process: the
            // programs must turn it into a failed write themselves.
            std::signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        command.exec();
        _exit(127);
    }
    close(pipeEnds[1]);
    RunResult result;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(pipeEnds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.output.append(chunk, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (off_t at = 0;;) {
        const ssize_t n = pread(errorFile, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.errors.append(chunk, static_cast<std::size_t>(n));
        at += n;
    }
    close(errorFile);
    return result;
}
