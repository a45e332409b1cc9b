// SPDX-License-Identifier: MIT
// The progress line of a long run.
#include "compactor/progress.h"

#include "platform/platform.h"

#include <chrono>

void Progress::start() {
    if (!standardErrorIsTerminal())
        return;
    sharesTerminal = standardStreamsShareTerminal();
    painter = std::thread([this] { paint(); });
}

void Progress::paint() {
    const auto begun = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> held(lock);
    while (!finished) {
        // The wait gives up the lock for up to 200 ms, which is when the other methods can change
        // the fields.
        wake.wait_for(held, std::chrono::milliseconds(200));
        if (finished || std::chrono::steady_clock::now() - begun < std::chrono::seconds(1))
            continue;
        show(std::to_string(done) + " of " + std::to_string(total) + " files: " + current);
    }
    show("");
}

// A character of UTF-8 text is one column; the last column stays free,
// where a terminal would wrap.
void Progress::show(std::string line) {
    const std::size_t width = standardErrorWidth();
    std::size_t columns = 0, cut = 0;
    for (; cut < line.size(); ++cut) {
        const unsigned char c = static_cast<unsigned char>(line[cut]);
        // Continuation bytes pass before the width check, so the cut never splits a character.
        if ((c & 0xC0) == 0x80)
            continue;
        // At width 80 the cut comes after 79 columns; a width of 0 or 1 sets no limit.
        if (width > 1 && columns + 1 >= width)
            break;
        ++columns;
    }
    line.resize(cut);
    std::string text = "\r" + line;
    // With 30 columns shown and 25 new, five spaces blot out the rest, and the second write leaves
    // the cursor at the text's end.
    if (columns < shownColumns)
        text += std::string(shownColumns - columns, ' ') + "\r" + line;
    if (!line.empty() || shownColumns > 0)
        putStandardError(text.data(), text.size());
    shownColumns = columns;
}

void Progress::preparing(const std::string &name) {
    if (!painter.joinable())
        return;
    std::lock_guard<std::mutex> held(lock);
    current = name;
}

void Progress::counted(std::size_t filesDone, std::size_t filesTotal) {
    if (!painter.joinable())
        return;
    std::lock_guard<std::mutex> held(lock);
    done = filesDone;
    total = filesTotal;
}

Progress::~Progress() {
    if (!painter.joinable())
        return;
    {
        std::lock_guard<std::mutex> held(lock);
        // Set under the lock, so the painter cannot miss the wake between its test and its wait.
        finished = true;
    }
    wake.notify_one();
    // The lock is free again by now: the painter needs it to erase the line and return.
    painter.join();
}
