// SPDX-License-Identifier: MIT
// A progress line on a terminal's standard error for a run that goes on for
// more than a second: the files committed of the total and the current one,
// rewritten in place, never wider than the terminal, and erased at the end
// and before any other line that would land beside it.
#ifndef KTF_PROGRESS_H
#define KTF_PROGRESS_H

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

struct Progress {
    std::mutex lock;
    std::condition_variable wake;
    bool finished = false;
    std::size_t done = 0;
    std::size_t total = 0;
    std::string current;
    std::thread painter;
    std::size_t shownColumns = 0;
    bool sharesTerminal = false; // standard output shows beside the line

    Progress() = default;
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress();

    // Starts painting, where standard error is a terminal.
    void start();
    // Runs `print` with the line erased where what it prints would land
    // beside it: on standard error always, on standard output where both
    // are one terminal. The line comes back at the next paint.
    template <typename Print> void above(bool onError, Print print) {
        std::unique_lock<std::mutex> held(lock, std::defer_lock);
        if (painter.joinable())
            held.lock();
        if (shownColumns > 0 && (onError || sharesTerminal))
            show("");
        print();
    }
    bool painting() const { return painter.joinable(); }
    void preparing(const std::string &name);
    void counted(std::size_t filesDone, std::size_t filesTotal);

    // The painter's own.
    void paint();
    void show(std::string line);
};

#endif
