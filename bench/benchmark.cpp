// SPDX-License-Identifier: MIT
// The benchmark: each program against the standard tools that move the same
// bytes, run in turn (program, tool, program, tool, ...) after a warm-up, on
// data made with the fixture builder in a temporary folder. ktfcomp syncs
// each file it writes before the rename, so its baselines sync too (`cp`
// then `sync FILE`; `rsync -a --fsync`, which writes each file under a
// temporary name, syncs and renames it); the plain copy without the sync
// runs beside them for reference. Prints per case the median times, the
// ratios of the medians and the peak resident memory of each, then each
// program's peak on a 1 KiB file beside its peak on a 1 GiB one, and how
// fast the system copies between a file and memory by where the memory lies
// in its page. Where the machine allows (root, loop devices), some cases run
// again on a journaled ext4 and on an XFS that clones (reflink), each an
// image in the benchmark's folder mounted by a loop device.
//
//   ktfbench KTFCOMP KTFINFO [--pairs N] [--dir FOLDER] [--case TEXT]... [--keep]
#include "tests/support/fixture.h"

#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t MiB = 1024 * 1024;

// The benchmark's folder, removed on every way out, and the file systems
// mounted in it, unmounted before.
fs::path Scratch;
std::vector<std::string> Mounted;

void unmountAll() {
    for (const std::string &point : Mounted) {
        const std::string command = "umount '" + point + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "ktfbench: could not unmount %s\n", point.c_str());
    }
    Mounted.clear();
}

// Set by Ctrl-C: the run in progress ends with it, and the benchmark stops
// at the next step, removing its data.
volatile std::sig_atomic_t Interrupted = 0;

void noteInterrupt(int) { Interrupted = 1; }

[[noreturn]] void fail(const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "ktfbench: %s\n", message.c_str());
    unmountAll();
    if (!Scratch.empty()) {
        std::error_code ignored;
        fs::remove_all(Scratch, ignored);
    }
    std::exit(1);
}

// A command as the benchmark starts it: in `directory`, standard output to
// `output`.
struct Command {
    std::vector<std::string> argv;
    std::string directory;
    std::string output = "/dev/null";
    int status = 0; // the exit status of a run that went right
};

struct Run {
    double seconds = 0;
    long peakKiB = 0;
};

// The program by its name, then its arguments as given.
std::string describe(const Command &c) {
    std::string text;
    // A command of many names shows the first few.
    const std::size_t shown = c.argv.size() > 8 ? 3 : c.argv.size();
    for (std::size_t i = 0; i < shown; ++i)
        text += text.empty() ? fs::path(c.argv[i]).filename().string() : " " + c.argv[i];
    if (shown < c.argv.size())
        text += " ... (" + std::to_string(c.argv.size() - 1) + " arguments)";
    return text;
}

// Every command is started by the launcher, a child forked at the start
// while the benchmark is still small: a child counts as its own the pages it
// had from its parent at the fork, and the benchmark's memory grows as it
// goes.
struct Launcher {
    int requests = -1; // to the launcher
    int replies = -1;  // from it
};
Launcher TheLauncher;

struct Reply {
    double seconds;
    long peakKiB;
    int status;
};

bool readFull(int fd, void *data, std::size_t count) {
    auto *bytes = static_cast<char *>(data);
    while (count > 0) {
        const ssize_t n = read(fd, bytes, count);
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFull(int fd, const void *data, std::size_t count) {
    const auto *bytes = static_cast<const char *>(data);
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

double since(const timespec &start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// The peak resident memory of a stopped process, VmHWM; 0 when unknown.
long highWaterKiB(pid_t pid) {
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

// Runs one command: the time is from the fork to the moment the program
// exits. The peak is read from the system while the exiting program is held
// (traced, it stops there): the peak that wait4 reports comes from the
// system's approximate page counters, and strayed by some hundred KiB from
// run to run of the same program and file.
Reply launch(char **texts) {
    Reply reply{0, 0, -1};
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid < 0)
        return reply;
    if (pid == 0) {
        const int out = open(texts[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(texts[0]) != 0 || out < 0 || dup2(out, 1) < 0)
            _exit(126);
        close(out);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execvp(texts[2], texts + 2);
        _exit(127);
    }
    bool started = false;
    for (;;) {
        int status = 0;
        rusage usage;
        if (wait4(pid, &status, 0, &usage) != pid)
            return reply;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (reply.seconds == 0)
                reply.seconds = since(start);
            if (reply.peakKiB == 0)
                reply.peakKiB = usage.ru_maxrss;
            reply.status = status;
            return reply;
        }
        int signal = WSTOPSIG(status);
        if (!started && signal == SIGTRAP) {
            // Stopped at the start of the program: from here on, stop it
            // only at its exit.
            started = true;
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
            signal = 0;
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            reply.seconds = since(start);
            reply.peakKiB = highWaterKiB(pid);
            signal = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(static_cast<long>(signal)));
    }
}

// A request is its length and then NUL-terminated texts: the directory, the
// output file and the arguments.
[[noreturn]] void serveRequests(int requests, int replies) {
    std::string request;
    std::uint32_t length;
    while (readFull(requests, &length, sizeof length)) {
        request.resize(length);
        if (!readFull(requests, request.data(), length))
            break;
        std::vector<char *> texts;
        for (std::size_t at = 0; at < request.size(); at += std::strlen(&request[at]) + 1)
            texts.push_back(&request[at]);
        texts.push_back(nullptr);
        const Reply reply = launch(texts.data());
        if (!writeFull(replies, &reply, sizeof reply))
            break;
    }
    _exit(0);
}

void startLauncher() {
    int requests[2], replies[2];
    if (pipe(requests) != 0 || pipe(replies) != 0)
        fail("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork failed");
    if (pid == 0) {
        close(requests[1]);
        close(replies[0]);
        serveRequests(requests[0], replies[1]);
    }
    close(requests[0]);
    close(replies[1]);
    TheLauncher.requests = requests[1];
    TheLauncher.replies = replies[0];
}

// Runs a command and returns how it ended, whatever its status.
Reply tryCommand(const Command &c) {
    std::string request = c.directory + '\0' + c.output + '\0';
    for (const std::string &a : c.argv)
        request += a + '\0';
    const auto length = static_cast<std::uint32_t>(request.size());
    Reply reply;
    if (Interrupted)
        fail("interrupted");
    if (!writeFull(TheLauncher.requests, &length, sizeof length) ||
        !writeFull(TheLauncher.requests, request.data(), request.size()) ||
        !readFull(TheLauncher.replies, &reply, sizeof reply))
        fail(Interrupted ? "interrupted" : "the launcher is gone");
    if (Interrupted)
        fail("interrupted");
    return reply;
}

bool succeeded(const Reply &reply) { return WIFEXITED(reply.status) && WEXITSTATUS(reply.status) == 0; }

Run runCommand(const Command &c) {
    const Reply reply = tryCommand(c);
    if (!WIFEXITED(reply.status) || WEXITSTATUS(reply.status) != c.status)
        fail("'" + describe(c) + "' in " + c.directory + " failed with status " + std::to_string(reply.status));
    return {reply.seconds, reply.peakKiB};
}

// Runs `make` in a child process, so that the benchmark's own memory stays
// small.
void inChild(const std::string &what, const std::function<bool()> &make) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork failed");
    if (pid == 0)
        _exit(make() ? 0 : 1);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || Interrupted)
        fail(Interrupted ? "interrupted" : "could not make " + what);
}

void removeAll(const fs::path &path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error)
        fail("could not remove " + path.string() + ": " + error.message());
}

void renameOver(const fs::path &from, const fs::path &to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error)
        fail("could not rename " + from.string() + ": " + error.message());
}

// After a compaction: the file back as it was, from its backup.
void putBack(const fs::path &file) {
    fs::path backup = file;
    backup.replace_extension(".BAK");
    renameOver(backup, file);
}

// Fails unless `file` holds `size` bytes.
void expectSize(const fs::path &file, std::uintmax_t size) {
    std::error_code error;
    const std::uintmax_t found = fs::file_size(file, error);
    if (error || found != size)
        fail(file.string() + " holds " + (error ? error.message() : std::to_string(found)) + " bytes, not " +
             std::to_string(size));
}

// Fails unless the text file ends with `line` and a newline.
void expectLastLine(const fs::path &file, const std::string &line) {
    std::FILE *f = std::fopen(file.c_str(), "rb");
    std::string tail(line.size() + 1, '\0');
    const bool ok = f != nullptr && std::fseek(f, -static_cast<long>(tail.size()), SEEK_END) == 0 &&
                    std::fread(tail.data(), 1, tail.size(), f) == tail.size() && tail == line + "\n";
    if (f != nullptr)
        std::fclose(f);
    if (!ok)
        fail(file.string() + " does not end with the line '" + line + "'");
}

// The data, each made once and only for the cases that need it.
struct Data {
    fs::path root;
    fs::path big, small, tiny, many, endDeleted, tree;
};

// 1 GiB: 16 objects of 64 MiB, 4 of them deleted; written in pieces of
// 4 MiB so that it never sits in memory.
constexpr std::size_t PiecesPerObject = 1 + 16;

void makeBig(Data &d) {
    d.big = d.root / "BIG.KTF";
    inChild("the 1 GiB file", [&] {
        return writeKtfFile(d.big.string(), 16 * PiecesPerObject, [](std::size_t i) {
            const std::size_t object = i / PiecesPerObject, part = i % PiecesPerObject;
            const std::uint16_t id = object % 4 == 1 ? 255 : 2;
            if (part == 0)
                return objectHeader(id, static_cast<std::uint16_t>(object + 1), 64 * MiB);
            return fill(4 * MiB, static_cast<unsigned>(i));
        });
    });
}

// 1 GiB: 16 objects of 64 MiB, the last 4 deleted; the rest is one run of
// kept objects from the start of the file.
void makeEndDeleted(Data &d) {
    d.endDeleted = d.root / "END.KTF";
    inChild("the 1 GiB file deleted at the end", [&] {
        return writeKtfFile(d.endDeleted.string(), 16 * PiecesPerObject, [](std::size_t i) {
            const std::size_t object = i / PiecesPerObject, part = i % PiecesPerObject;
            const std::uint16_t id = object >= 12 ? 255 : 2;
            if (part == 0)
                return objectHeader(id, static_cast<std::uint16_t>(object + 1), 64 * MiB);
            return fill(4 * MiB, static_cast<unsigned>(i));
        });
    });
}

// 1,000,000 objects of 56-byte payloads, every other one deleted, then the
// producer, the tile data and the export settings: what the summary looks
// for comes last.
void makeSmall(Data &d) {
    d.small = d.root / "SMALL.KTF";
    const std::size_t count = 1000000;
    inChild("the small-object file", [&] {
        const std::string payload = fill(56, 7);
        return writeKtfFile(d.small.string(), count + 3, [&](std::size_t i) {
            if (i == count)
                return obj(1, 1, producer("KTF Bench", "1.0", "a file of many small objects"));
            if (i == count + 1)
                return obj(2, 2, tileData("Tiles", 8, 8, 16, fill(16 * 8, 2)));
            if (i == count + 2)
                return obj(4, 3, tileExport("BENCHTILES"));
            return obj(i % 2 == 1 ? 255 : 3, static_cast<std::uint16_t>(i), payload);
        });
    });
}

// An object file of exactly `size` bytes: a producer, a deleted object and
// tile data that takes up the rest.
std::string fileOfSize(std::size_t size, unsigned seed) {
    const std::string head = fileHeader() + obj(1, 1, producer("KTF Bench", "1.0", "a small file")) +
                             obj(255, 2, fill(256, seed)) + obj(4, 3, tileExport("BENCHTILES"));
    const std::size_t tiles = size - head.size() - 8 - 40;
    return head + obj(2, 4, tileData("Tiles", 8, 8, 1, fill(tiles, seed + 1)));
}

void makeTiny(Data &d) {
    d.tiny = d.root / "TINY.KTF";
    inChild("the 1 KiB file", [&] {
        const std::string bytes = fileOfSize(1024, 3).substr(4);
        return writeKtfFile(d.tiny.string(), 1, [&](std::size_t) { return bytes; });
    });
}

// 10,000 object files of 4 KiB.
void makeMany(Data &d) {
    d.many = d.root / "many";
    fs::create_directory(d.many);
    inChild("the folder of 10,000 files", [&] {
        for (unsigned i = 0; i < 10000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "T%05u.KTF", i);
            const std::string bytes = fileOfSize(4096, i).substr(4);
            if (!writeKtfFile((d.many / name).string(), 1, [&](std::size_t) { return bytes; }))
                return false;
        }
        return true;
    });
}

// 10,000 object files of 4 KiB in 100 folders of 100.
void makeTree(Data &d) {
    d.tree = d.root / "tree";
    fs::create_directory(d.tree);
    inChild("the tree of 100 folders", [&] {
        for (unsigned i = 0; i < 10000; ++i) {
            char folder[16], name[32];
            std::snprintf(folder, sizeof folder, "D%02u", i / 100);
            std::snprintf(name, sizeof name, "T%05u.KTF", i);
            fs::create_directories(d.tree / folder);
            const std::string bytes = fileOfSize(4096, i).substr(4);
            if (!writeKtfFile((d.tree / folder / name).string(), 1, [&](std::size_t) { return bytes; }))
                return false;
        }
        return true;
    });
}

// After a compaction of every file below `folder`: each back as it was.
void putBackAll(const fs::path &folder) {
    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".KTF")
            files.push_back(entry.path());
    for (const fs::path &file : files)
        putBack(file);
}

// The state of the folder before each run: what a run left is undone.
struct Side {
    // Run one after another and timed together: a copy and then its sync.
    std::vector<Command> commands;
    std::function<void()> undo;
    // Run once after the warm-up, before the undo: the work was done.
    std::function<void()> check;
};

struct Case {
    std::string name;
    Side program, baseline;
    // The baseline's copy without its sync, for reference; no commands where
    // the baseline writes nothing.
    Side plain;
    double limit;
    // Why the baseline cannot run here; empty when it can.
    std::string unavailable;
    // Set where the machine may not allow the case (a file system mounted
    // by a loop device): a case that cannot run then is no failure.
    bool optional = false;
};

struct Measured {
    std::vector<double> program, baseline, plain;
    long programPeak = 0, baselinePeak = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string describe(const Side &side) {
    std::string text;
    for (const Command &c : side.commands)
        text += (text.empty() ? "" : " && ") + describe(c);
    if (side.commands.size() > 3)
        text = describe(side.commands.front()) + " && ... && " + describe(side.commands.back()) + " (" +
               std::to_string(side.commands.size()) + " runs)";
    return text;
}

Side oneCommand(Command c, std::function<void()> undo = nullptr, std::function<void()> check = nullptr) {
    return {{std::move(c)}, std::move(undo), std::move(check)};
}

// One timed run of one side from a clean page-cache write-back state.
Run runSide(const Side &side, bool checked = false) {
    sync();
    Run total;
    for (const Command &c : side.commands) {
        const Run r = runCommand(c);
        total.seconds += r.seconds;
        total.peakKiB = std::max(total.peakKiB, r.peakKiB);
    }
    if (checked && side.check)
        side.check();
    if (side.undo)
        side.undo();
    return total;
}

Measured measure(const Case &c, int pairs) {
    Measured m;
    const bool withPlain = !c.plain.commands.empty();
    runSide(c.program, true);
    runSide(c.baseline, true);
    if (withPlain)
        runSide(c.plain, true);
    for (int i = 0; i < pairs; ++i) {
        const Run a = runSide(c.program);
        const Run b = runSide(c.baseline);
        m.program.push_back(a.seconds);
        m.baseline.push_back(b.seconds);
        m.programPeak = std::max(m.programPeak, a.peakKiB);
        m.baselinePeak = std::max(m.baselinePeak, b.peakKiB);
        if (withPlain)
            m.plain.push_back(runSide(c.plain).seconds);
    }
    return m;
}

// The median peak of a few runs.
long peakOf(const Side &side) {
    std::vector<double> peaks;
    for (int i = 0; i < 7; ++i)
        peaks.push_back(static_cast<double>(runSide(side).peakKiB));
    return static_cast<long>(median(peaks));
}

bool wanted(const std::vector<std::string> &filters, const std::string &name) {
    if (filters.empty())
        return true;
    for (const std::string &f : filters)
        if (name.find(f) != std::string::npos)
            return true;
    return false;
}

// Free space in `folder`, in bytes.
std::uint64_t freeSpace(const fs::path &folder) {
    struct statvfs s;
    if (statvfs(folder.c_str(), &s) != 0)
        fail("cannot read the free space of " + folder.string());
    return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

// Why `sync FILE` cannot sync a single file here, or an empty text.
std::string cannotSyncFile(const fs::path &folder) {
    const fs::path probe = folder / "PROBE.TXT";
    std::FILE *f = std::fopen(probe.c_str(), "wb");
    if (f == nullptr || std::fputs("probe\n", f) < 0 || std::fclose(f) != 0)
        fail("cannot write " + probe.string());
    const Reply r = tryCommand({{"sync", probe.filename().string()}, folder.string()});
    removeAll(probe);
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 127)
        return "sync is not installed";
    if (!succeeded(r))
        return "'sync FILE' failed with status " + std::to_string(r.status);
    return {};
}

// Why `rsync --fsync` cannot run here, or an empty text: rsync writes each
// file under a temporary name and renames it, but syncs it only when told.
std::string cannotRsyncFsync(const fs::path &folder) {
    const fs::path help = folder / "rsync-help.txt";
    const Reply r = tryCommand({{"rsync", "--help"}, folder.string(), help.string()});
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 127) {
        removeAll(help);
        return "rsync is not installed";
    }
    std::string text;
    if (std::FILE *f = std::fopen(help.c_str(), "rb")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            text.append(chunk, n);
        std::fclose(f);
    }
    removeAll(help);
    if (!succeeded(r))
        return "'rsync --help' failed with status " + std::to_string(r.status);
    if (text.find("--fsync") == std::string::npos)
        return "this rsync has no --fsync";
    return {};
}

// Fails unless `folder` holds `count` entries.
void expectEntries(const fs::path &folder, std::size_t count) {
    std::error_code error;
    std::size_t found = 0;
    for (fs::directory_iterator i(folder, error), end; !error && i != end; i.increment(error))
        ++found;
    if (error || found != count)
        fail(folder.string() + " holds " + (error ? error.message() : std::to_string(found)) + " entries, not " +
             std::to_string(count));
}

// A file system where cases run: the benchmark's own folder, or an image in
// it mounted by a loop device.
struct Place {
    std::string suffix; // after the names of its cases; empty for the folder
    Data data;
    bool clones = false;  // shares blocks between files (reflink)
    std::string problem;  // why it cannot be had here; empty when it can
};

// Whether the shell finds `tool`.
bool installed(const std::string &tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// A journaled ext4 or an XFS that clones, of 6 GiB (a sparse image) in
// `scratch`, mounted by a loop device.
Place mountedPlace(const fs::path &scratch, const std::string &type) {
    Place p;
    p.suffix = " " + type;
    p.clones = type == "xfs";
    const std::string mkfs = type == "xfs" ? "mkfs.xfs" : "mkfs.ext4";
    if (geteuid() != 0)
        p.problem = "needs root to mount a file system image";
    else if (!fs::exists("/dev/loop-control"))
        p.problem = "no loop devices here";
    else if (!installed(mkfs))
        p.problem = mkfs + " is not installed";
    else if (freeSpace(scratch) < (std::uint64_t{8} << 30))
        p.problem = "needs 8 GiB more free in " + scratch.string();
    if (!p.problem.empty())
        return p;
    const fs::path image = scratch / (type + ".img");
    const fs::path point = scratch / type;
    fs::create_directory(point);
    const std::string make = "truncate -s 6G '" + image.string() + "' && " + mkfs +
                             (type == "xfs" ? " -q -f -m reflink=1 '" : " -q -F '") + image.string() + "' >/dev/null";
    if (std::system(make.c_str()) != 0) {
        p.problem = "the " + type + " image could not be made";
        return p;
    }
    if (std::system(("mount -o loop '" + image.string() + "' '" + point.string() + "'").c_str()) != 0) {
        p.problem = "the " + type + " image could not be mounted";
        return p;
    }
    Mounted.push_back(point.string());
    p.data.root = point;
    return p;
}

// What the command line asks for.
struct Options {
    std::string ktfcomp, ktfinfo;
    int pairs = 7;
    fs::path base = fs::temp_directory_path();
    std::vector<std::string> filters;
    bool keep = false;
};

Options readOptions(int argc, char **argv) {
    Options o;
    o.ktfcomp = fs::absolute(argv[1]).string();
    o.ktfinfo = fs::absolute(argv[2]).string();
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--keep") {
            o.keep = true;
            continue;
        }
        if (i + 1 == argc)
            fail("option " + option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--pairs")
            o.pairs = std::max(1, std::atoi(value.c_str()));
        else if (option == "--dir")
            o.base = value;
        else if (option == "--case")
            o.filters.push_back(value);
        else
            fail("unknown option " + option);
    }
    return o;
}

// The timed cases that the filters select, their data made on the way.
// The undo and check steps keep `d` by reference: it outlives the cases.
std::vector<Case> makeCases(Data &d, std::vector<Place> &places, const Options &o) {
    const std::string root = d.root.string();
    // The baselines that sync what they write; a case whose baseline cannot
    // run here says so in its row, and the benchmark then fails.
    const std::string noSyncFile = cannotSyncFile(d.root);
    const std::string noRsyncFsync = cannotRsyncFsync(d.root);

    std::vector<Case> cases;
    // `cp FILE COPY.KTF` and then `sync COPY.KTF`, or the copy alone.
    const auto copyOf = [&](const fs::path &file) {
        const std::string name = file.filename().string();
        const auto undo = [&d] { removeAll(d.root / "COPY.KTF"); };
        const auto check = [&d, file] { expectSize(d.root / "COPY.KTF", fs::file_size(file)); };
        const Command copy{{"cp", name, "COPY.KTF"}, root};
        return std::make_pair(Side{{copy, {{"sync", "COPY.KTF"}, root}}, undo, check}, oneCommand(copy, undo, check));
    };
    if (wanted(o.filters, "compact large objects")) {
        makeBig(d);
        const auto [synced, plain] = copyOf(d.big);
        cases.push_back({"compact large objects",
                         oneCommand({{o.ktfcomp, "BIG"}, root}, [&d] { putBack(d.big); },
                                    [&d] { expectSize(d.big, 4 + 12 * (8 + std::uintmax_t{64} * MiB)); }),
                         synced, plain, 1.10, noSyncFile});
    }
    const auto needSmall = [&d] {
        if (d.small.empty())
            makeSmall(d);
    };
    if (wanted(o.filters, "compact small objects")) {
        needSmall();
        const auto [synced, plain] = copyOf(d.small);
        cases.push_back({"compact small objects",
                         oneCommand({{o.ktfcomp, "SMALL"}, root}, [&d] { putBack(d.small); },
                                    [&d] { expectSize(d.small, 4 + 500000 * 64 + 128 + 8 + 40 + 128 + 188); }),
                         synced, plain, 0.70, noSyncFile});
    }
    // The reports on the small-object file, against reading that file and
    // the report's own text.
    const struct {
        const char *name;
        const char *option;
        bool withText;
        const char *lastLine;
        double limit;
    } reports[] = {
        {"list", "-l", true, "KTMTileExport         180", 2},
        {"summary", "-s", false, "  Export label : BENCHTILES", 1.5},
        {"full", "-f", true, "  Compacted    : 32000496 bytes", 2},
        {"json", "-j", true, "]", 3},
    };
    for (const auto &r : reports) {
        if (!wanted(o.filters, r.name))
            continue;
        needSmall();
        const std::string text = (d.root / (std::string(r.name) + ".txt")).string();
        Command report{{o.ktfinfo, r.option, "SMALL.KTF"}, root, text};
        runCommand(report);
        expectLastLine(text, r.lastLine);
        std::vector<std::string> cat = {"cat", "SMALL.KTF"};
        if (r.withText)
            cat.push_back(fs::path(text).filename().string());
        report.output = "/dev/null";
        cases.push_back({r.name, oneCommand(report), oneCommand({cat, root}), Side{}, r.limit, {}});
    }
    // The many files and the large objects deleted at the end, on each
    // file system: the benchmark's folder first.
    for (Place &place : places) {
        Data &pd = place.data;
        const bool mounted = !place.suffix.empty();
        // ktfcomp over the many files, each put back as it was after a run.
        const auto compactMany = [&o, &pd] {
            return oneCommand({{o.ktfcomp, "*"}, pd.many.string()},
                              [&pd] {
                                  std::vector<fs::path> files;
                                  for (const auto &entry : fs::directory_iterator(pd.many))
                                      if (entry.path().extension() == ".KTF")
                                          files.push_back(entry.path());
                                  for (const fs::path &file : files)
                                      putBack(file);
                              },
                              [&pd] { expectSize(pd.many / "T09999.KTF", 4096 - 8 - 256); });
        };
        const std::string many = "many files" + place.suffix;
        if (wanted(o.filters, many)) {
            if (place.problem.empty())
                makeMany(pd);
            const std::string at = pd.root.string();
            const auto undo = [&pd] { removeAll(pd.root / "many-copy"); };
            const auto check = [&pd] {
                expectEntries(pd.root / "many-copy", 10000);
                expectSize(pd.root / "many-copy" / "T09999.KTF", 4096);
            };
            Case c{many, compactMany(),
                   oneCommand({{"rsync", "-a", "--fsync", "many/", "many-copy"}, at}, undo, check),
                   oneCommand({{"cp", "-r", "many", "many-copy"}, at}, undo, check),
                   0.35,
                   place.problem.empty() ? noRsyncFsync : place.problem};
            c.optional = mounted && !place.problem.empty();
            cases.push_back(c);
        }
        // The names of a folder as a shell passes them, against its pattern.
        const std::string names = "names of one folder";
        if (!mounted && wanted(o.filters, names)) {
            if (pd.many.empty())
                makeMany(pd);
            Command each{{o.ktfcomp}, pd.many.string()};
            for (unsigned i = 0; i < 10000; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "T%05u.KTF", i);
                each.argv.push_back(name);
            }
            const auto check = [&pd] { expectSize(pd.many / "T09999.KTF", 4096 - 8 - 256); };
            cases.push_back({names, oneCommand(each, [&pd] { putBackAll(pd.many); }, check), compactMany(), Side{},
                             1.15, {}});
        }
        // find's names of a tree of 100 folders, against a run per folder.
        const std::string found = "find in 100 folders";
        if (!mounted && wanted(o.filters, found)) {
            makeTree(pd);
            const std::string at = pd.tree.string();
            const auto undo = [&pd] { putBackAll(pd.tree); };
            const auto check = [&pd] { expectSize(pd.tree / "D99" / "T09999.KTF", 4096 - 8 - 256); };
            Side perFolder{{}, undo, check};
            for (unsigned i = 0; i < 100; ++i) {
                char pattern[16];
                std::snprintf(pattern, sizeof pattern, "D%02u/*", i);
                perFolder.commands.push_back({{o.ktfcomp, pattern}, at});
            }
            cases.push_back({found,
                             oneCommand({{"find", ".", "-name", "*.KTF", "-exec", o.ktfcomp, "{}", "+"}, at}, undo,
                                        check),
                             perFolder, Side{}, 1.3, {}});
        }
        // The check of the same folder, which reads every file and changes
        // none, against its compaction.
        const std::string checkMany = "check many files" + place.suffix;
        if (!mounted && wanted(o.filters, checkMany)) {
            if (pd.many.empty())
                makeMany(pd);
            cases.push_back({checkMany,
                             // Every file would change: the check's status is 1.
                             oneCommand({{o.ktfcomp, "-n", "*"}, pd.many.string(), "/dev/null", 1}, {},
                                        [&pd] { expectSize(pd.many / "T09999.KTF", 4096); }),
                             compactMany(), Side{}, 0.2, {}});
        }
        const std::string end = "large end-deleted" + place.suffix;
        if (wanted(o.filters, end)) {
            if (place.problem.empty())
                makeEndDeleted(pd);
            const std::string at = pd.root.string();
            const auto undo = [&pd] { removeAll(pd.root / "COPY.KTF"); };
            const auto check = [&pd] { expectSize(pd.root / "COPY.KTF", fs::file_size(pd.endDeleted)); };
            const Command copy{{"cp", "--reflink=never", "END.KTF", "COPY.KTF"}, at};
            // Where the file system clones, the clone of the whole file is
            // the limit that no copy can beat.
            const Command reference{{"cp", place.clones ? "--reflink=always" : "--reflink=never", "END.KTF", "COPY.KTF"},
                                    at};
            Case c{end,
                   oneCommand({{o.ktfcomp, "END"}, at}, [&pd] { putBack(pd.endDeleted); },
                              [&pd] { expectSize(pd.endDeleted, 4 + 12 * (8 + std::uintmax_t{64} * MiB)); }),
                   Side{{copy, {{"sync", "COPY.KTF"}, at}}, undo, check},
                   oneCommand(reference, undo, check),
                   place.clones ? 0.05 : 1.10,
                   place.problem.empty() ? noSyncFile : place.problem};
            c.optional = mounted && !place.problem.empty();
            cases.push_back(c);
        }
    }
    return cases;
}

// Runs the cases and prints their table and legend. Returns how many
// could not run here.
int runCases(const std::vector<Case> &cases, int pairs) {
    // "baseline" syncs what it writes, as ktfcomp does; "plain" is the same
    // copy without the sync.
    if (!cases.empty())
        std::printf("%-22s %11s %12s %7s %8s %9s %7s %12s %13s\n", "case", "program ms", "baseline ms", "ratio",
                    "at most", "plain ms", "ratio", "program KiB", "baseline KiB");
    std::vector<std::string> legend;
    int unavailable = 0;
    for (const Case &c : cases) {
        std::string line = c.name + ": " + describe(c.program) + "  vs  " + describe(c.baseline);
        if (!c.plain.commands.empty())
            line += "  (plain: " + describe(c.plain) + ")";
        legend.push_back(line);
        if (!c.unavailable.empty()) {
            if (c.optional) {
                std::printf("%-22s skipped: cannot run here (%s)\n", c.name.c_str(), c.unavailable.c_str());
                continue;
            }
            std::printf("%-22s skipped: the baseline cannot run here (%s)\n", c.name.c_str(), c.unavailable.c_str());
            ++unavailable;
            continue;
        }
        const Measured m = measure(c, pairs);
        const double a = median(m.program) * 1e3, b = median(m.baseline) * 1e3;
        std::printf("%-22s %11.2f %12.2f %7.3f %8.2f", c.name.c_str(), a, b, a / b, c.limit);
        if (m.plain.empty()) {
            std::printf(" %9s %7s", "-", "-");
        } else {
            const double p = median(m.plain) * 1e3;
            std::printf(" %9.2f %7.3f", p, a / p);
        }
        std::printf(" %12ld %13ld%s\n", m.programPeak, m.baselinePeak, a / b <= c.limit ? "" : "  (over)");
    }
    if (!cases.empty())
        std::printf("\n");
    for (const std::string &line : legend)
        std::printf("  %s\n", line.c_str());
    return unavailable;
}

// Peak memory on a 1 KiB file beside the peak on the 1 GiB file.
void runMemoryTable(Data &d, const Options &o) {
    if (d.big.empty())
        makeBig(d);
    makeTiny(d);
    const std::string root = d.root.string();
    struct Row {
        std::string name;
        Side tiny, big;
    };
    const std::vector<Row> rows = {
        {"ktfcomp", oneCommand({{o.ktfcomp, "TINY"}, root}, [&d] { putBack(d.tiny); }),
         oneCommand({{o.ktfcomp, "BIG"}, root}, [&d] { putBack(d.big); })},
        {"ktfinfo -s", oneCommand({{o.ktfinfo, "-s", "TINY"}, root}), oneCommand({{o.ktfinfo, "-s", "BIG"}, root})},
        {"ktfinfo -l", oneCommand({{o.ktfinfo, "-l", "TINY"}, root}), oneCommand({{o.ktfinfo, "-l", "BIG"}, root})},
        {"ktfinfo -f", oneCommand({{o.ktfinfo, "-f", "TINY"}, root}), oneCommand({{o.ktfinfo, "-f", "BIG"}, root})},
    };
    std::printf("\n%-22s %12s %12s %12s %8s\n", "peak memory", "1 KiB file", "1 GiB file", "growth KiB", "at most");
    for (const Row &r : rows) {
        const long tiny = peakOf(r.tiny), big = peakOf(r.big);
        std::printf("%-22s %12ld %12ld %12ld %8d%s\n", r.name.c_str(), tiny, big, big - tiny, 64,
                    big - tiny <= 64 ? "" : "  (over)");
    }
}

// How fast the system copies a file in the page cache to memory and back,
// by where the memory lies in its page against the file's offset: reads and
// writes of 64 KiB at offsets that are multiples of 64 KiB, into a buffer
// that starts `place` bytes into a page.
void runPlacementTable(const Data &d) {
    const std::size_t size = 64 * MiB, block = 65536;
    const fs::path file = d.root / "PLACEMENT.BIN", copy = d.root / "PLACEMENT.OUT";
    inChild("the file of the placement table", [&] {
        std::FILE *f = std::fopen(file.c_str(), "wb");
        const std::string piece = fill(MiB, 9);
        bool ok = f != nullptr;
        for (std::size_t i = 0; ok && i < size / MiB; ++i)
            ok = std::fwrite(piece.data(), 1, piece.size(), f) == piece.size();
        return f != nullptr && std::fclose(f) == 0 && ok;
    });
    const int in = open(file.c_str(), O_RDONLY);
    const int out = open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    auto *memory = static_cast<unsigned char *>(std::aligned_alloc(4096, block + 4096));
    if (in < 0 || out < 0 || memory == nullptr)
        fail("cannot set up the placement table");
    // Milliseconds per GiB, the median of a few rounds of 4 passes each.
    const auto timed = [&](std::size_t place, bool writing) {
        std::vector<double> rounds;
        for (int round = 0; round < 5; ++round) {
            timespec start;
            clock_gettime(CLOCK_MONOTONIC, &start);
            for (int pass = 0; pass < 4; ++pass)
                for (std::size_t at = 0; at < size; at += block) {
                    const ssize_t n = writing ? pwrite(out, memory + place, block, static_cast<off_t>(at))
                                              : pread(in, memory + place, block, static_cast<off_t>(at));
                    if (n != static_cast<ssize_t>(block))
                        fail("a read or write of the placement table failed");
                }
            rounds.push_back(since(start) * 1e3 * 1024 / (4.0 * size / MiB));
        }
        return median(rounds);
    };
    timed(0, false);
    std::printf("\n%-24s %12s %12s\n", "(address - offset) %4096", "read ms/GiB", "write ms/GiB");
    for (const std::size_t place : {0u, 8u, 16u, 31u, 32u, 64u, 2048u}) {
        if (Interrupted)
            fail("interrupted");
        std::printf("%-24zu %12.1f %12.1f\n", place, timed(place, false), timed(place, true));
    }
    std::free(memory);
    close(in);
    close(out);
    removeAll(file);
    removeAll(copy);
}

} // namespace

int main(int argc, char **argv) {
    // The launcher keeps the default handling: Ctrl-C ends it and the run.
    startLauncher();
    std::signal(SIGINT, noteInterrupt);
    std::signal(SIGTERM, noteInterrupt);
    if (argc < 3) {
        std::fprintf(stderr, "usage: ktfbench KTFCOMP KTFINFO [--pairs N] [--dir FOLDER] [--case TEXT]... [--keep]\n");
        return 2;
    }
    const Options o = readOptions(argc, argv);
    // The 1 GiB file, its backup and compacted copy or its plain copy, and
    // three copies of the rest, with room to spare.
    const std::uint64_t needed = std::uint64_t{4} << 30;
    if (freeSpace(o.base) < needed)
        fail("needs 4 GiB free in " + o.base.string() + " (choose another folder with --dir)");

    Data d;
    std::string folder = (o.base / "ktfbench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr)
        fail("cannot make a folder in " + o.base.string());
    d.root = Scratch = folder;

    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("ktfbench: %d pairs per case after a warm-up, medians; %ld cores; data in %s\n\n", o.pairs, cores,
                folder.c_str());

    // The other file systems, mounted only for the cases that need them.
    std::vector<Place> places(1);
    places[0].data.root = d.root;
    for (const std::string type : {"ext4", "xfs"})
        if (wanted(o.filters, "many files " + type) || wanted(o.filters, "large end-deleted " + type))
            places.push_back(mountedPlace(d.root, type));

    const int unavailable = runCases(makeCases(d, places, o), o.pairs);
    if (wanted(o.filters, "memory"))
        runMemoryTable(d, o);
    if (wanted(o.filters, "placement"))
        runPlacementTable(d);
    unmountAll();

    if (o.keep)
        std::printf("\nThe data stays in %s\n", folder.c_str());
    else
        removeAll(d.root);
    if (unavailable > 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "ktfbench: %d case(s) not run: their baseline cannot run here\n", unavailable);
        return 1;
    }
    return 0;
}
