// SPDX-License-Identifier: MIT
// ktfcomp's work on one match as one transaction, on Linux. Whatever ends
// a run (a kill, a signal that no handler sees, a power cut), the match's
// name holds its original or its whole compaction, and once the backup is
// made it holds the original; a request to end the run puts it back as it
// was; a reader never finds the name missing; the copy has the original's
// owner, group, mode, access control list and attributes, or the match
// stays as it is; a backup name is a match's own in its exact case, and a
// link there is replaced, never followed; a file saved under the match's
// name meanwhile is kept. Many matches in flight are committed in their
// order, names of one file one after the other.
#include "tests/ktfcomp_cases.h"
#include "tests/ktfinfo_cases.h"
#include "tests/support/posix_support.h"
#include "tests/support/tracing.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace ktfcomp_cases;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// ---------------------------------------------------------------------
// What the tests share.

// 64 MiB, built once for every test that needs it.
const Match &sixtyFourMiB() {
    static const Match m = largeMatch(400000, (64u << 20) - 4000000);
    return m;
}

microseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<microseconds>(Clock::now() - start);
}

// After a run that was cut short: a rerun finishes the match, from
// whatever state, and clears the temporary file that was left. Returns
// how long it took.
microseconds checkRerun(const std::string &directory, const Match &m, State before) {
    const auto start = Clock::now();
    const RunResult rerun = runProgram(KTFCOMP_PATH, {"t"}, directory);
    const microseconds took = since(start);
    EXPECT_EQ(rerun.output, Banner);
    EXPECT_EQ(rerun.status, 0);
    const Files files = snapshot(directory);
    EXPECT_EQ(wrongIn(files, m, Expected{{Ending::Done}, false, true}), "") << namesAndSizes(files);
    // A compacted match is compacted again: its backup is its compaction.
    EXPECT_EQ(stateName(stateOf(files, m)), stateName(before == State::Compacted ? State::Recompacted : State::Compacted));
    return took;
}

// ---------------------------------------------------------------------
// A signal at any moment of a run. One that no handler of the program sees
// (SIGKILL, and SIGQUIT and SIGUSR1, which end a process by default) cuts
// the run short: the name holds the original or the whole compaction, and
// a rerun finishes the match. A request to end the run (SIGINT, SIGTERM,
// SIGHUP) is answered by the program, which puts the match back as it was
// unless it is done.

struct SignalCase {
    std::vector<std::pair<int, int>> signals; // each with how many moments of a whole run it comes at
    bool answered; // the program ends with 128 + the signal
    const Match &(*match)();
};

// Many small objects around one payload that the system copies in several
// steps: a request meets the copy of either kind.
const Match &twentyFourMiB() {
    static const Match m = largeMatch(200000, 24u << 20);
    return m;
}

// Sends each signal of `c` at moments spread over a whole run.
void signalsAtAnyMoment(const SignalCase &c) {
    const Match &m = c.match();
    // How long a whole run takes here: the moments are spread over it.
    microseconds whole;
    {
        TempDir dir;
        writeFile(dir.at("t.ktf"), m.original);
        const auto start = Clock::now();
        ASSERT_EQ(runProgram(KTFCOMP_PATH, {"t"}, dir.path).status, 0);
        whole = since(start);
        ASSERT_EQ(wrongIn(snapshot(dir.path), m, Expected{{Ending::Done}}), "");
    }
    std::map<std::string, int> met; // the states that the signals left
    for (const auto &[signal, moments] : c.signals) {
        int metAtWork = 0;
        // A machine that has sped up since the measure may finish before
        // every moment: the spread then moves earlier, a few times at most.
        for (int shrink = 1; metAtWork == 0 && shrink <= 8; shrink *= 2)
        for (int k = 0; k < moments; ++k) {
            const microseconds delay = whole * (2 * k + 1) / (2 * moments * shrink);
            SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(delay.count()) + " us");
            TempDir dir;
            writeFile(dir.at("t.ktf"), m.original);
            const pid_t child = startProgram(KTFCOMP_PATH, {"t"}, dir.path);
            std::this_thread::sleep_for(delay);
            kill(child, signal);
            const int ended = endOf(child);
            // Ended by the program itself, by the system (before the
            // program could take a request), or not at all: the run had
            // finished.
            const bool killed = ended == 1000 + signal;
            const bool answered = c.answered && ended == 128 + signal;
            EXPECT_TRUE(answered || killed || ended == 0) << ended;
            const Files files = snapshot(dir.path);
            const State state = stateOf(files, m);
            ++met[std::string(stateName(state)) + (ended == 0 ? " (finished)" : "")];
            const Ending ending = ended == 0 ? Ending::Done : c.answered ? Ending::Stopped : Ending::CutShort;
            EXPECT_EQ(wrongIn(files, m, {{ending}, killed && !c.answered}), "") << namesAndSizes(files);
            // Taken in the middle of the work: cut short, or put back as
            // it was.
            if (c.answered ? answered && state == State::Untouched : killed)
                ++metAtWork;
            // What the system cut short a rerun finishes; a rerun of the
            // whole match is a measure of a whole run as the machine is
            // now, for the next moments.
            if (c.answered)
                continue;
            if (state == State::Untouched)
                whole = checkRerun(dir.path, m, state);
            else if (state != State::Damaged)
                checkRerun(dir.path, m, state);
        }
        // The spread must have met the program at its work.
        EXPECT_GT(metAtWork, 0) << "signal " << signal;
    }
    std::printf("a whole run: %lld ms; left:", static_cast<long long>(whole.count() / 1000));
    for (const auto &state : met)
        std::printf(" %s %d", state.first.c_str(), state.second);
    std::printf("\n");
}

// Each set of signals is a test of its own, so that the two run side by
// side.
TEST(CutShort, ASignalThatNoHandlerSeesLeavesTheNameWhole) {
    signalsAtAnyMoment({{{SIGKILL, 8}, {SIGQUIT, 3}, {SIGUSR1, 3}}, false, sixtyFourMiB});
}

TEST(CutShort, ARequestToEndTheRunPutsTheMatchBack) {
    signalsAtAnyMoment({{{SIGINT, 9}, {SIGTERM, 9}, {SIGHUP, 9}}, true, twentyFourMiB});
}

// ---------------------------------------------------------------------
// Readers beside a compaction.

TEST(Readers, NeverMissTheFileWhileItIsCompacted) {
    using ktfinfo_cases::basicOf;
    TempDir dir;
    const std::string file = ktf({ktfinfo_cases::Prod, ktfinfo_cases::Dead, obj(3, 9, fill(4u << 20, 3)),
                                  ktfinfo_cases::Tiles, obj(255, 8, fill(100000, 4))});
    writeFile(dir.at("t.ktf"), file);
    const std::string report = ktfinfo_cases::Banner + basicOf("T.KTF");
    std::atomic<bool> stop{false};
    std::atomic<int> compactions{0};
    std::atomic<int> failedCompactions{0};
    std::thread compactor([&] {
        while (!stop) {
            const RunResult run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
            ++compactions;
            if (run.status != 0 || run.output != Banner)
                ++failedCompactions;
        }
    });
    int reads = 0;
    std::map<std::string, int> failures; // by status and output
    const auto start = Clock::now();
    while (since(start) < std::chrono::milliseconds(1500) || compactions < 3) {
        const RunResult read = runProgram(KTFINFO_PATH, {"-b", "t"}, dir.path);
        ++reads;
        if (read.status != 0 || read.output != report)
            ++failures[std::to_string(read.status) + ": " + read.output];
        if (since(start) > std::chrono::seconds(20))
            break;
    }
    stop = true;
    compactor.join();
    for (const auto &failure : failures)
        ADD_FAILURE() << failure.second << " of " << reads << " reads ended with " << failure.first;
    EXPECT_EQ(failedCompactions.load(), 0);
    // The reads must have met compactions at their work.
    EXPECT_GE(compactions.load(), 3);
    EXPECT_GT(reads, compactions.load());
    std::printf("%d reads beside %d compactions\n", reads, compactions.load());
}

// ---------------------------------------------------------------------
// A power cut: a journaled file system on a loop device, shut down in the
// middle of a compaction without writing out its journal, then mounted
// again.

std::string noLoopMounts() {
    if (geteuid() != 0)
        return "needs root to mount a file system image";
    if (!std::filesystem::exists("/dev/loop-control"))
        return "no loop devices here";
    if (findOnPath("mkfs.ext4").empty())
        return "mkfs.ext4 (e2fsprogs) is not installed";
    return std::string();
}

// A file system image in a folder of its own, mounted there by a loop
// device, and unmounted when it goes.
struct DiskImage {
    TempDir work;
    std::string image = work.at("disk.img");
    std::string point = work.at("mnt");
    bool mounted = false;
    std::string problem; // why it could not be made or mounted

    DiskImage(const std::string &type, const std::string &megabytes) {
        makeDirectory(point);
        const std::string make = type == "vfat" ? "mkfs.fat -F 16 "
                                 : type == "xfs"  ? "mkfs.xfs -q -f -m reflink=1 "
                                                  : "mkfs.ext4 -q -F ";
        const RunResult made =
            shell("truncate -s " + megabytes + "M " + inQuotes(image) + " && " + make + inQuotes(image), work.path);
        if (made.status != 0)
            problem = "the image could not be made: " + made.output;
    }
    ~DiskImage() { unmount(); }
    DiskImage(const DiskImage &) = delete;
    DiskImage &operator=(const DiskImage &) = delete;

    bool mount(const std::string &options = "") {
        const RunResult run = shell("mount -o loop" + (options.empty() ? "" : "," + options) + " " + inQuotes(image) +
                                    " " + inQuotes(point));
        mounted = run.status == 0;
        if (!mounted)
            problem = "the image could not be mounted: " + run.output;
        return mounted;
    }
    bool unmount() {
        if (mounted && shell("umount " + inQuotes(point)).status == 0)
            mounted = false;
        return !mounted;
    }
    std::string at(const std::string &name) const { return point + "/" + name; }
    // The folder's files, the file system's own folder aside.
    Files files() const {
        Files all = snapshot(point);
        for (auto it = all.begin(); it != all.end();)
            it = it->first.rfind("lost+found/", 0) == 0 ? all.erase(it) : std::next(it);
        return all;
    }
    // Everything written so far on the disk.
    void sync() const {
        const int f = open(point.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(f, 0);
        EXPECT_EQ(syncfs(f), 0);
        close(f);
    }
    // The folder emptied of what a round left, but for the file system's own.
    void clear() const {
        for (const auto &entry : std::filesystem::directory_iterator(point))
            if (entry.path().filename() != "lost+found")
                std::filesystem::remove_all(entry.path());
    }
};

TEST(PowerCut, TheNameHoldsTheOriginalOrTheWholeCompaction) {
    if (!noLoopMounts().empty())
        GTEST_SKIP() << noLoopMounts();
    const std::string xfsIo = findOnPath("xfs_io");
    if (xfsIo.empty())
        GTEST_SKIP() << "xfs_io (xfsprogs) is not installed: nothing here cuts a file system's power";
    const Match m = largeMatch(200000, 24u << 20);
    DiskImage disk("ext4", "192");
    ASSERT_EQ(disk.problem, "");
    if (!disk.mount())
        GTEST_SKIP() << disk.problem;
    // How long a whole run takes on this disk.
    microseconds whole;
    {
        writeFile(disk.at("t.ktf"), m.original);
        disk.sync();
        const auto start = Clock::now();
        ASSERT_EQ(endOf(startProgram(KTFCOMP_PATH, {"t"}, disk.point)), 0);
        whole = since(start);
        ASSERT_EQ(wrongIn(disk.files(), m, Expected{{Ending::Done}}), "");
    }
    const int moments = 8;
    int cutAtWork = 0;
    std::map<std::string, int> met; // the states that the cuts left
    for (int k = 0; k < moments; ++k) {
        const microseconds delay = whole * (2 * k + 1) / (2 * moments);
        SCOPED_TRACE("power cut after " + std::to_string(delay.count()) + " us");
        disk.clear();
        writeFile(disk.at("t.ktf"), m.original);
        disk.sync();
        const pid_t child = startProgram(KTFCOMP_PATH, {"t"}, disk.point);
        std::this_thread::sleep_for(delay);
        int status = 0;
        const bool finishedBefore = waitpid(child, &status, WNOHANG) == child;
        // No journal written out: what the disk holds is what was synced.
        const RunResult cut = shell(inQuotes(xfsIo) + " -x -c shutdown " + inQuotes(disk.point));
        ASSERT_EQ(cut.status, 0) << cut.output;
        if (!finishedBefore) {
            endOf(child);
            ++cutAtWork;
        }
        ASSERT_TRUE(disk.unmount());
        ASSERT_TRUE(disk.mount()) << disk.problem;
        const Files files = disk.files();
        const State state = stateOf(files, m);
        ++met[std::string(stateName(state)) + (finishedBefore ? " (finished)" : "")];
        // A run that said it was done has its compaction on the disk.
        const bool done = finishedBefore && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        EXPECT_EQ(wrongIn(files, m, {{done ? Ending::Done : Ending::CutShort}, true}), "") << namesAndSizes(files);
        if (state != State::Damaged)
            checkRerun(disk.point, m, state);
    }
    EXPECT_GT(cutAtWork, 0) << "no cut came while the program was at its work";
    std::printf("a whole run: %lld ms; left:", static_cast<long long>(whole.count() / 1000));
    for (const auto &state : met)
        std::printf(" %s %d", state.first.c_str(), state.second);
    std::printf("\n");
}

// The shutdown request that ext4 shares with XFS (xfs_io's "shutdown"),
// without writing out the journal: the file system stops at once, as at a
// power cut, and keeps what its journal had committed.
bool cutPower(const std::string &point) {
    const unsigned long Shutdown = _IOR('X', 125, std::uint32_t);
    std::uint32_t withoutJournal = 2;
    const int f = open(point.c_str(), O_RDONLY | O_DIRECTORY);
    if (f < 0)
        return false;
    const bool cut = ioctl(f, Shutdown, &withoutJournal) == 0;
    close(f);
    if (cut)
        return true;
    // An emulator passes no such request on to the system: the system's
    // own tool makes it, a little later.
    const std::string xfsIo = findOnPath("xfs_io");
    return !xfsIo.empty() && shell(inQuotes(xfsIo) + " -x -c shutdown " + inQuotes(point)).status == 0;
}

TEST(PowerCut, ManyMatchesInFlightAreCommittedInTheirOrder) {
    if (!noLoopMounts().empty())
        GTEST_SKIP() << noLoopMounts();
    const std::vector<Match> matches = manyMatches(200);
    std::size_t olderBackups = 0;
    for (const Match &m : matches)
        if (!m.older.empty())
            ++olderBackups;
    DiskImage disk("ext4", "64");
    ASSERT_EQ(disk.problem, "");
    if (!disk.mount())
        GTEST_SKIP() << disk.problem;
    // The moments of the cuts, by the backups that the run has made: while
    // the first copies are written, at the first commit, among the commits
    // that follow each new match once the window is full, in the last
    // matches' commits at the end, and after the run has said it is done.
    struct Moment {
        const char *name;
        std::size_t backups; // the cut comes once this many are seen
        bool afterTheEnd;
    };
    const Moment moments[] = {
        {"while the first copies are written", 0, false}, {"at the first commit", 1, false},
        {"a quarter of the commits", 45, false},          {"half of the commits", 90, false},
        {"in the commits at the end", 150, false},        {"at the last commits", 175, false},
        {"after the run is done", 0, true},
    };
    int cutAtWork = 0;
    std::string seen; // how far each cut found the run, for the log
    for (const Moment &moment : moments) {
        SCOPED_TRACE(moment.name);
        disk.clear();
        for (const auto &file : folderBefore(matches))
            writeFile(disk.at(file.first), file.second);
        disk.sync();
        const pid_t child = startProgram(KTFCOMP_PATH, {"*"}, disk.point);
        // The folder watched until the run has made enough backups.
        int status = 0;
        bool ended = false;
        std::size_t backups = 0;
        const auto start = Clock::now();
        while (!ended && since(start) < std::chrono::seconds(30)) {
            std::size_t bakNames = 0, copies = 0;
            for (const auto &entry : std::filesystem::directory_iterator(disk.point)) {
                const std::string name = entry.path().filename().string();
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".BAK") == 0)
                    ++bakNames;
                if (isTemporary(name))
                    ++copies;
            }
            backups = bakNames - olderBackups;
            if (!moment.afterTheEnd && backups >= moment.backups && (backups > 0 || copies > 0))
                break;
            ended = waitpid(child, &status, WNOHANG) == child;
        }
        ASSERT_TRUE(cutPower(disk.point));
        if (!ended) {
            endOf(child);
            ++cutAtWork;
        }
        seen += std::string(" ") + (ended ? "done" : std::to_string(backups));
        ASSERT_TRUE(disk.unmount());
        ASSERT_TRUE(disk.mount()) << disk.problem;
        const Files files = disk.files();
        // Every name holds one whole version; the commits went in the
        // matches' order, so what the journal kept of them is the first
        // matches compacted, at most one with only its backup made, and
        // the others untouched.
        EXPECT_EQ(wrongIn(files, matches, {std::vector<Ending>(matches.size(), Ending::CutShort), true}), "");
        std::vector<State> states;
        std::string order; // each match by its state: u untouched, B backed up, C compacted
        for (const Match &m : matches) {
            states.push_back(stateOf(files, m));
            order += "uBCR?"[static_cast<int>(states.back())];
        }
        EXPECT_TRUE(std::regex_match(order, std::regex("C*B?u*"))) << order;
        // A run that said it was done has every compaction on the disk.
        if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            EXPECT_EQ(order, std::string(matches.size(), 'C'));
        }
        // A rerun finishes every match and clears every temporary file.
        const RunResult rerun = runProgram(KTFCOMP_PATH, {"*"}, disk.point);
        EXPECT_EQ(rerun.output, Banner);
        EXPECT_EQ(rerun.status, 0);
        Files expected = folderAfter(matches);
        for (std::size_t i = 0; i < matches.size(); ++i)
            if (states[i] == State::Compacted)
                expected[matches[i].backup] = matches[i].compacted; // compacted again
        const Files after = disk.files();
        EXPECT_TRUE(after == expected) << namesAndSizes(after);
    }
    EXPECT_GE(cutAtWork, 3) << "too few cuts came while the program was at its work";
    std::printf("backups seen at the cuts:%s\n", seen.c_str());
}

// ---------------------------------------------------------------------
// The rights of the compacted file.

// The ids of the user and the group that the unprivileged runs use.
struct Nobody {
    uid_t uid = 65534;
    gid_t gid = 65534;
    Nobody() {
        if (const passwd *p = getpwnam("nobody"))
            uid = p->pw_uid;
        if (const group *g = getgrnam("nogroup"))
            gid = g->gr_gid;
    }
};

std::string hexOf(const std::string &bytes) {
    std::string text;
    char pair[3];
    for (const char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        text += pair;
    }
    return text;
}

// What a file's rights are, as one text for a comparison.
std::string rightsOf(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "missing";
    std::ostringstream text;
    text << "owner " << st.st_uid << ", group " << st.st_gid << ", mode " << std::oct << (st.st_mode & 07777)
         << std::dec;
    for (const auto &attribute : attributesOf(path))
        text << ", " << attribute.first << " " << hexOf(attribute.second);
    return text.str();
}

// A match with more than one buffer of data after its header, so that the
// last buffered write comes well after the copy has begun.
const Match &rightsMatch() {
    static const Match m = [] {
        Match built = matchNamed("t", fileHeader(), fileHeader(), "an older backup");
        for (unsigned i = 0; i < 4000; ++i) {
            const std::string object = obj(i % 4 == 0 ? 255 : 2, static_cast<std::uint16_t>(i), fill(32, i));
            built.original += object;
            if (i % 4 != 0)
                built.compacted += object;
        }
        return built;
    }();
    return m;
}

struct RightsCase {
    const char *name;
    // Why the case cannot run here, or empty.
    std::string (*unavailable)();
    // Gives t.ktf (and t.BAK, an older backup) and the folder their owners
    // and rights.
    void (*prepare)(const TempDir &dir, const Nobody &n);
    // The user that the run is made as, or none for this one.
    OtherUser (*as)(const Nobody &n);
    std::string output;
    int status; // 0: compacted with the same rights; 1: left as it was
};

std::string always() { return std::string(); }

std::string noRoot() { return geteuid() == 0 ? std::string() : "needs root to make a file of another user"; }

std::string noSetcap() {
    if (geteuid() != 0)
        return "needs root to set a capability";
    if (findOnPath("setcap").empty())
        return "setcap (libcap2-bin) is not installed";
    return std::string();
}

std::string noSetfacl() {
    if (findOnPath("setfacl").empty())
        return "setfacl (acl) is not installed";
    return std::string();
}

void ownedBy(const TempDir &dir, uid_t uid, gid_t gid, const std::vector<std::string> &names) {
    for (const std::string &name : names)
        ASSERT_EQ(chown(dir.at(name).c_str(), uid, gid), 0) << name;
}

void ownedByNobody(const TempDir &dir, const Nobody &n, const std::vector<std::string> &names) {
    ownedBy(dir, n.uid, n.gid, names);
}

OtherUser nobody(const Nobody &n) { return {std::to_string(n.uid), std::to_string(n.gid), ""}; }

// The access control list "user::rw-, user 1001: r--, group::---,
// mask::r--, other::---" as the system stores it.
std::string aclGivingUser1001Read() {
    const auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        return u16(tag) + u16(perm) + u32(id);
    };
    return u32(2) + entry(0x01, 6, 0xFFFFFFFFu) + entry(0x02, 4, 1001) + entry(0x04, 0, 0xFFFFFFFFu) +
           entry(0x10, 4, 0xFFFFFFFFu) + entry(0x20, 0, 0xFFFFFFFFu);
}

template <mode_t Mode> void withMode(const TempDir &dir, const Nobody &) {
    ASSERT_EQ(chmod(dir.at("t.ktf").c_str(), Mode), 0);
}

const RightsCase RightsCases[] = {
    {"TheModeOfAUsersOwnFile0600", always, withMode<0600>, nullptr, "", 0},
    {"TheModeOfAUsersOwnFile0640", always, withMode<0640>, nullptr, "", 0},
    {"TheModeOfAUsersOwnFile0444", always, withMode<0444>, nullptr, "", 0},
    {"TheModeOfAUsersOwnFile0755", always, withMode<0755>, nullptr, "", 0},
    {"SetIdBitsOfAUsersOwnFile", noOtherUsers,
     [](const TempDir &dir, const Nobody &n) {
         ownedByNobody(dir, n, {"", "t.ktf", "t.BAK"});
         ASSERT_EQ(chmod(dir.at("t.ktf").c_str(), 06755), 0);
     },
     nobody, "", 0},
    // As root, another user's file: its owner, group, mode (whose group
    // bits are the list's mask), access control list and a user's
    // attribute.
    {"OwnerGroupAclAndAttributesAsRoot", noRoot,
     [](const TempDir &dir, const Nobody &) {
         const std::string path = dir.at("t.ktf");
         const std::string acl = aclGivingUser1001Read();
         if (setxattr(path.c_str(), "user.origin", "scanner", 7, 0) != 0 ||
             setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
             GTEST_SKIP() << "the file system here keeps no extended attributes or access control lists";
         ownedBy(dir, 1000, 1000, {"t.ktf", "t.BAK"});
         ASSERT_EQ(chmod(path.c_str(), 0640), 0);
         ASSERT_EQ(attributesOf(path).count("system.posix_acl_access"), 1u);
     },
     nullptr, "", 0},
    {"ACapabilityAsRoot", noSetcap,
     [](const TempDir &dir, const Nobody &) {
         ASSERT_EQ(chmod(dir.at("t.ktf").c_str(), 0755), 0);
         const RunResult set = shell("setcap cap_net_raw+ep " + inQuotes(dir.at("t.ktf")));
         ASSERT_EQ(set.status, 0) << set.output;
     },
     nullptr, "", 0},
    {"AGroupThatTheUserIsIn", noOtherUsers,
     [](const TempDir &dir, const Nobody &) {
         ownedBy(dir, 1000, 1000, {"", "t.BAK"});
         ownedBy(dir, 1000, 1001, {"t.ktf"});
         ASSERT_EQ(chmod(dir.at("t.ktf").c_str(), 0640), 0);
     },
     [](const Nobody &) { return OtherUser{"1000", "1000", "1001"}; }, "", 0},
    {"AGroupThatTheUserIsNotIn", noOtherUsers,
     [](const TempDir &dir, const Nobody &n) {
         ownedByNobody(dir, n, {"", "t.BAK"});
         ASSERT_EQ(chown(dir.at("t.ktf").c_str(), n.uid, 4242), 0);
         ASSERT_EQ(chmod(dir.at("t.ktf").c_str(), 0640), 0);
     },
     nobody, "Error: could not keep the owner of t.ktf.", 1},
    {"AnotherUsersFileInTheUsersFolder", noOtherUsers,
     [](const TempDir &dir, const Nobody &n) {
         ownedByNobody(dir, n, {"", "t.BAK"});
         ASSERT_EQ(chown(dir.at("t.ktf").c_str(), 1000, 1000), 0);
         ASSERT_EQ(chmod(dir.at("t.ktf").c_str(), 0644), 0);
     },
     nobody, "Error: could not keep the owner of t.ktf.", 1},
    // The copy is made in the folder, which would give it the folder's
    // default list: a file that had none has none afterwards.
    {"AFoldersDefaultAclOnAFileWithout", noSetfacl,
     [](const TempDir &dir, const Nobody &) {
         ASSERT_EQ(chmod(dir.at("t.ktf").c_str(), 0640), 0);
         const RunResult set = shell("setfacl -d -m u:1000:rwx,g::rwx,o::r " + inQuotes(dir.path));
         if (set.status != 0)
             GTEST_SKIP() << "the folder takes no default access control list here: " << set.output;
         ASSERT_EQ(getxattr(dir.at("t.ktf").c_str(), "system.posix_acl_access", nullptr, 0), -1);
     },
     nullptr, "", 0},
};

// A failure names the case, not its bytes.
[[maybe_unused]] void PrintTo(const RightsCase &c, std::ostream *out) { *out << c.name; }

class Rights : public ::testing::TestWithParam<RightsCase> {};

TEST_P(Rights, AreKeptOrTheMatchStaysAsItIs) {
    const RightsCase &c = GetParam();
    if (!c.unavailable().empty())
        GTEST_SKIP() << c.unavailable();
    const Nobody n;
    TempDir dir;
    const Match &m = rightsMatch();
    lay(dir, folderBefore({m}));
    c.prepare(dir, n);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
        return;
    const std::string before = rightsOf(dir.at("t.ktf"));
    const RunResult run =
        c.as ? runProgramAs(c.as(n), KTFCOMP_PATH, {"t"}, dir.path) : runProgram(KTFCOMP_PATH, {"t"}, dir.path);
    EXPECT_EQ(run.output, Banner + c.output);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(rightsOf(dir.at("t.ktf")), before);
    const Files files = snapshot(dir.path);
    EXPECT_EQ(wrongIn(files, m, {{c.status == 0 ? Ending::Done : Ending::Refused}}), "") << namesAndSizes(files);
}

INSTANTIATE_TEST_SUITE_P(Linux, Rights, ::testing::ValuesIn(RightsCases),
                         [](const ::testing::TestParamInfo<RightsCase> &row) { return std::string(row.param.name); });

// A file system mounted without access control lists refuses to remove
// one: that is no failure where the original has none either.
TEST(OtherFileSystems, Ext4MountedWithoutAccessControlLists) {
    if (!noLoopMounts().empty())
        GTEST_SKIP() << noLoopMounts();
    DiskImage disk("ext4", "16");
    ASSERT_EQ(disk.problem, "");
    if (!disk.mount("noacl"))
        GTEST_SKIP() << "ext4 cannot be mounted without access control lists here: " << disk.problem;
    const std::string original = ktf({Prod, obj(255, 2, fill(300, 1)), Tiles});
    writeFile(disk.at("t.ktf"), original);
    ASSERT_EQ(chmod(disk.at("t.ktf").c_str(), 0640), 0);
    const std::string before = rightsOf(disk.at("t.ktf"));
    const RunResult run = runProgram(KTFCOMP_PATH, {"t"}, disk.point);
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(rightsOf(disk.at("t.ktf")), before);
    EXPECT_EQ(disk.files(), (Files{{"t.BAK", original}, {"t.ktf", ktf({Prod, Tiles})}}));
}

// XFS with reflink clones a range that starts on a block boundary in both
// files: the long runs of kept objects share their blocks with the backup,
// and the bytes are those of a file system that cannot clone.
TEST(OtherFileSystems, XfsThatClonesGivesTheSameBytesAsAnyOther) {
    if (!noLoopMounts().empty())
        GTEST_SKIP() << noLoopMounts();
    if (findOnPath("mkfs.xfs").empty() || findOnPath("filefrag").empty())
        GTEST_SKIP() << "mkfs.xfs (xfsprogs) or filefrag (e2fsprogs) is not installed";
    DiskImage disk("xfs", "320");
    ASSERT_EQ(disk.problem, "");
    if (!disk.mount())
        GTEST_SKIP() << "XFS cannot be mounted here: " << disk.problem;
    // A run from the start of the file, one after removed bytes that make a
    // whole block, one after a removal of a single byte's object, and
    // deleted objects at the end.
    const std::string a = obj(2, 1, fill(1 << 20, 1)), b = obj(3, 3, fill(300000, 3)), c = obj(5, 5, fill(200000, 5));
    const std::string original =
        ktf({a, obj(255, 2, fill(4096 - 8, 2)), b, obj(255, 4, "x"), c, obj(255, 6, fill(5000, 6))});
    const Files expected = {{"t.BAK", original}, {"t.ktf", ktf({a, b, c})}};
    TempDir plain;
    writeFile(plain.at("t.ktf"), original);
    writeFile(disk.at("t.ktf"), original);
    disk.sync();
    for (const std::string &folder : {plain.path, disk.point}) {
        const RunResult run = runProgram(KTFCOMP_PATH, {"t"}, folder);
        EXPECT_EQ(run.output, Banner) << folder;
        EXPECT_EQ(run.status, 0) << folder;
    }
    EXPECT_EQ(snapshot(plain.path), expected);
    EXPECT_EQ(disk.files(), expected);
    const RunResult extents = shell("filefrag -v " + inQuotes(disk.at("t.ktf")));
    EXPECT_NE(extents.output.find("shared"), std::string::npos) << extents.output;
}

// FAT stores no owners and no modes, and has no hard links: the original
// moves to its backup name and the copy takes its place right after.
TEST(OtherFileSystems, FatThroughFuse) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a file system image";
    if (findOnPath("fusefat").empty() || findOnPath("mkfs.fat").empty() || findOnPath("fusermount").empty())
        GTEST_SKIP() << "fusefat, mkfs.fat (dosfstools) or fusermount (fuse) is not installed";
    if (!std::filesystem::exists("/dev/fuse"))
        GTEST_SKIP() << "no /dev/fuse here";
    DiskImage disk("vfat", "16");
    ASSERT_EQ(disk.problem, "");
    const RunResult mounted = shell("fusefat -o rw+ " + inQuotes(disk.image) + " " + inQuotes(disk.point));
    if (mounted.status != 0)
        GTEST_SKIP() << "fusefat could not mount the image: " << mounted.output;
    struct Unmount {
        const DiskImage &disk;
        ~Unmount() { shell("fusermount -u " + inQuotes(disk.point)); }
    } unmount{disk};
    const std::string original = ktf({Prod, obj(255, 2, fill(300, 1)), Tiles});
    writeFile(disk.at("t.ktf"), original);
    const RunResult run = runProgram(KTFCOMP_PATH, {"t.ktf"}, disk.point);
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(disk.point), (Files{{"t.BAK", original}, {"t.ktf", ktf({Prod, Tiles})}}));
}

// ---------------------------------------------------------------------
// Backup names.

// Two files whose names differ only in case, compacted by two runs: each
// gets a backup of its own, whichever runs first.
TEST(Backups, NamesThatDifferOnlyInCaseKeepTheirOwnAcrossTwoRuns) {
    const std::string upper = ktf({Prod, obj(255, 7, "dead"), Tiles});
    const std::string lower = ktf({obj(255, 1, ""), Export, obj(255, 2, "x")});
    struct Order {
        const char *name;
        std::vector<std::string> first, second;
    };
    for (const Order &order : {Order{"A.KTF first", {"A.KTF"}, {"./a.ktf"}}, Order{"a.ktf first", {"./a.ktf"}, {"A.KTF"}}}) {
        SCOPED_TRACE(order.name);
        TempDir dir;
        writeFile(dir.at("A.KTF"), upper);
        writeFile(dir.at("a.ktf"), lower);
        for (const auto &arguments : {order.first, order.second}) {
            const RunResult run = runProgram(KTFCOMP_PATH, arguments, dir.path);
            EXPECT_EQ(run.output, Banner);
            EXPECT_EQ(run.status, 0);
        }
        EXPECT_EQ(snapshot(dir.path), (Files{{"A.BAK", upper},
                                             {"A.KTF", ktf({Prod, Tiles})},
                                             {"a.BAK", lower},
                                             {"a.ktf", ktf({Export})}}));
    }
}

// A symbolic link in the backup's place is a name like any other: the
// backup replaces it, and what it pointed to stays as it was.
TEST(Backups, ALinkInTheBackupsPlaceIsReplacedNeverFollowed) {
    const std::string original = ktf({Prod, obj(255, 7, "dead"), Tiles});
    struct Row {
        const char *name;
        Files others; // beside the match, the link's target among them
        const char *target;
    };
    const Row rows[] = {
        {"a dangling link", {}, "nowhere.dat"},
        {"a link to another file", {{"other.dat", "another file"}}, "other.dat"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        lay(dir, row.others);
        writeFile(dir.at("t.ktf"), original);
        ASSERT_EQ(symlink(row.target, dir.at("t.BAK").c_str()), 0);
        const RunResult run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
        EXPECT_EQ(run.output, Banner);
        EXPECT_EQ(run.status, 0);
        EXPECT_FALSE(std::filesystem::is_symlink(dir.at("t.BAK")));
        Files expected = row.others;
        expected["t.BAK"] = original;
        expected["t.ktf"] = ktf({Prod, Tiles});
        EXPECT_EQ(snapshot(dir.path), expected);
    }
}

// ---------------------------------------------------------------------
// Matches in flight.

// The names of a folder that share their file, a group to a line.
std::string sharedFiles(const std::string &directory) {
    std::map<ino_t, std::set<std::string>> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        struct stat st;
        if (lstat(entry.path().c_str(), &st) == 0)
            names[st.st_ino].insert(entry.path().filename().string());
    }
    std::set<std::string> groups;
    for (const auto &file : names)
        if (file.second.size() > 1) {
            std::string group;
            for (const std::string &name : file.second)
                group += name + " ";
            groups.insert(group);
        }
    std::string text;
    for (const std::string &group : groups)
        text += group + "\n";
    return text;
}

// Names of one file are matches of one run: the second waits until the
// first is committed, and each gets the original as backup, as separate
// runs one after the other give it.
TEST(InFlight, NamesOfOneFileAreCompactedAsOneAfterTheOther) {
    const std::string original = ktf({Prod, obj(255, 7, "dead"), Tiles});
    const std::string compacted = ktf({Prod, Tiles});
    const std::string other = ktf({obj(255, 1, ""), Export});
    struct Row {
        const char *name;
        std::vector<std::string> links; // the names of the one file, in the run's order
        Files others;                   // the other files of the folder beforehand
        Files after;                    // every file of the folder afterwards
    };
    const Row rows[] = {
        {"two names",
         {"a.ktf", "b.ktf"},
         {},
         {{"a.BAK", original}, {"a.ktf", compacted}, {"b.BAK", original}, {"b.ktf", compacted}}},
        {"two names with a match between",
         {"a.ktf", "c.ktf"},
         {{"b.ktf", other}},
         {{"a.BAK", original},
          {"a.ktf", compacted},
          {"b.BAK", other},
          {"b.ktf", ktf({Export})},
          {"c.BAK", original},
          {"c.ktf", compacted}}},
        {"three names, the second with an older backup",
         {"a.ktf", "b.ktf", "c.ktf"},
         {{"b.BAK", "an older backup"}},
         {{"a.BAK", original},
          {"a.ktf", compacted},
          {"b.BAK", original},
          {"b.ktf", compacted},
          {"c.BAK", original},
          {"c.ktf", compacted}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir together, apart;
        for (const TempDir *dir : {&together, &apart}) {
            lay(*dir, row.others);
            writeFile(dir->at(row.links[0]), original);
            for (std::size_t i = 1; i < row.links.size(); ++i)
                ASSERT_EQ(link(dir->at(row.links[0]).c_str(), dir->at(row.links[i]).c_str()), 0);
        }
        const RunResult run = runProgram(KTFCOMP_PATH, {"*"}, together.path);
        EXPECT_EQ(run.output, Banner);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(snapshot(together.path), row.after);
        // One after the other: each match alone, in the run's order.
        std::set<std::string> matches(row.links.begin(), row.links.end());
        for (const auto &file : row.others)
            if (file.first.find(".ktf") != std::string::npos)
                matches.insert(file.first);
        for (const std::string &match : matches) {
            const RunResult alone = runProgram(KTFCOMP_PATH, {match}, apart.path);
            ASSERT_EQ(alone.status, 0) << match << ": " << alone.output;
        }
        ASSERT_EQ(snapshot(apart.path), row.after);
        EXPECT_EQ(sharedFiles(together.path), sharedFiles(apart.path));
    }
}

// ---------------------------------------------------------------------
// A file saved under the match's name while it is compacted: strace holds
// the run at one of its calls while an editor saves.

// A run of ktfcomp on `t` under strace.
RunResult tracedRun(const std::string &log, const std::string &calls, const std::vector<std::string> &inject,
                    const std::string &directory) {
    return tracedProgram(log, calls, inject, KTFCOMP_PATH, {"t"}, directory);
}

// Waits until `ready` holds, for at most five seconds.
bool waitFor(const std::function<bool()> &ready) {
    const auto start = Clock::now();
    while (!ready()) {
        if (since(start) > std::chrono::seconds(5))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(SavedMeanwhile, AFileSavedUnderTheNameIsKept) {
    if (!noTracing().empty())
        GTEST_SKIP() << noTracing();
    UnderTrace underTrace;
    TempDir logs;
    const std::string log = logs.at("trace.log");
    const std::string original = ktf({Prod, obj(255, 7, fill(5000, 1)), Tiles, obj(3, 4, fill(200000, 2))});
    const std::string compacted = ktf({Prod, Tiles, obj(3, 4, fill(200000, 2))});
    const std::string saved = ktf({Prod, Tiles, Export});
    const auto hasBackup = [](const TempDir &dir) { return std::filesystem::exists(dir.at("t.BAK")); };
    const auto copyIsWhole = [&compacted](const TempDir &dir) {
        for (const auto &entry : std::filesystem::directory_iterator(dir.path))
            if (isTemporary(entry.path().filename().string()) && entry.file_size() == compacted.size())
                return true;
        return false;
    };
    struct Row {
        const char *name;
        std::string call; // held at the first call of its name whose line holds `which`
        std::string which;
        std::function<bool(const TempDir &)> held; // shows that the run is held there
        // Whether the original is the backup afterwards. Before the link,
        // the save took the original's last name: a file without a name
        // cannot be given one, and the saved file is no backup of it.
        bool backedUp;
    };
    const Row rows[] = {
        {"before the copy takes the name", "renameat2", "RENAME_EXCHANGE", hasBackup, true},
        {"before the backup is linked", "linkat", "", copyIsWhole, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        int k;
        {
            TempDir dir;
            writeFile(dir.at("t.ktf"), original);
            ASSERT_EQ(tracedRun(log, row.call, {}, dir.path).status, 0);
            k = callNumber(callsOf(readFile(log)), row.call, row.which);
        }
        ASSERT_NE(k, 0) << "the run made no such call";
        TempDir dir;
        writeFile(dir.at("t.ktf"), original);
        bool saveMade = false;
        std::thread editor([&] {
            if (!waitFor([&] { return row.held(dir); }))
                return;
            // As an editor saves: the whole new file under a name of its
            // own, then renamed over the old one.
            writeFile(dir.at(".t.ktf.swp"), saved);
            saveMade = std::rename(dir.at(".t.ktf.swp").c_str(), dir.at("t.ktf").c_str()) == 0;
        });
        const RunResult run = tracedRun(
            log, row.call, {"inject=" + row.call + ":delay_enter=1500000:when=" + std::to_string(k)}, dir.path);
        editor.join();
        ASSERT_TRUE(saveMade) << "the run was not held where the save was to be made";
        EXPECT_EQ(run.output, Banner + "Error: t.ktf changed while it was compacted; it is left as it is.");
        EXPECT_EQ(run.status, 1);
        Files expected{{"t.ktf", saved}};
        if (row.backedUp)
            expected["t.BAK"] = original;
        EXPECT_EQ(snapshot(dir.path), expected);
    }
}

// Each file that a run opens is closed once: a second close of a number
// that the system may have given to another file meanwhile would close
// that one.
TEST(Descriptors, EveryFileIsClosedOnce) {
    if (!noTracing().empty())
        GTEST_SKIP() << noTracing();
    UnderTrace underTrace;
    TempDir logs, dir;
    const std::string log = logs.at("trace.log");
    writeFile(dir.at("t.ktf"), ktf({Prod, obj(255, 7, "dead"), Tiles}));
    writeFile(dir.at("t.BAK"), "an older backup");
    ASSERT_EQ(tracedRun(log, "close", {}, dir.path).status, 0);
    std::istringstream lines(readFile(log));
    std::string line, twice;
    while (std::getline(lines, line))
        if (line.find("EBADF") != std::string::npos)
            twice += line + "\n";
    EXPECT_EQ(twice, "");
}

} // namespace
