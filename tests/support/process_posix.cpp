// SPDX-License-Identifier: MIT
// Starting a program and capturing its standard output on POSIX systems.
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

std::string consoleText(const std::string &text) { return text; }

// Every file system here leaves holes where nothing was written.
void makeSparse(const std::string &) {}

RunResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                     const std::string &directory, const RunOptions &options) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    // Made before the fork: the child only calls exec.
    std::vector<std::string> emulatorWords = emulator();
    std::vector<char *> emulated;
    for (std::string &word : emulatorWords)
        emulated.push_back(&word[0]);
    emulated.insert(emulated.end(), argv.begin(), argv.end());

    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        if (options.fileSizeLimit != 0) {
            // Past the limit a write fails with EFBIG instead of killing.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        execv(program.c_str(), argv.data());
        if (errno == ENOEXEC && !emulatorWords.empty())
            execvp(emulated[0], emulated.data());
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
    return result;
}
