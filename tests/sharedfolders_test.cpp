// SPDX-License-Identifier: MIT
// ktfcomp in folders that other users, programs and hosts share, on Linux:
// a symbolic link planted by another user hands over nothing; a file saved
// or written in place during a run is never lost from its name; an older
// backup of another owner stays; a temporary file is a left-over exactly
// when nobody holds it, whatever its process number or PID namespace; and
// on network shares, modelled by a FUSE file system that has no exchange
// of two names and refuses locks on read-only descriptors as NFSv4 does,
// the run compacts as on a local disk.
#include "tests/ktfcomp_cases.h"
#include "tests/support/posix_support.h"
#include "tests/support/tracing.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace ktfcomp_cases;

// Two other users, by number: the match's owner and a third user's.
constexpr uid_t Owner = 65534;
constexpr uid_t Other = 65533;

void own(const std::string &path, uid_t user) { ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path; }

struct stat statOf(const std::string &path) {
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

bool isTemporary(const std::string &name) { return name.rfind(".ktfcomp-", 0) == 0; }

std::string temporaryFiles(const std::string &directory) {
    std::string found;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        if (isTemporary(entry.path().filename().string()))
            found += entry.path().filename().string() + " ";
    return found;
}

// The names of a folder's entries, in order.
std::string namesIn(const std::string &directory) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    std::string all;
    for (const std::string &name : names)
        all += name + " ";
    return all;
}

const std::string Original = ktf({Prod, obj(255, 7, fill(200, 3)), Tiles});
const std::string Compacted = ktf({Prod, Tiles});

// ---------------------------------------------------------------------
// Symbolic links.

// Another user puts a link to the owner's private file into a folder that
// they share; the owner or root then compacts the folder's files, or the
// link by its name. Nothing of the private file appears in the shared
// folder, no further name of it anywhere, and the link stays a link.
TEST(Links, APlantedLinkHandsNothingOfItsTargetOver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    struct Row {
        const char *name;
        mode_t folderMode;
        bool asOwner; // else as root
    };
    const Row rows[] = {
        {"a sticky folder, the owner's run", 01777, true},
        {"a sticky folder, root's run", 01777, false},
        {"a folder that all may write, the owner's run", 0777, true},
        {"a folder that all may write, root's run", 0777, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir home;
        makeDirectory(home.at("private"));
        makeDirectory(home.at("shared"));
        ASSERT_EQ(chmod(home.path.c_str(), 0755), 0);
        writeFile(home.at("private/secret.ktf"), Original);
        own(home.at("private/secret.ktf"), Owner);
        own(home.at("private"), Owner);
        ASSERT_EQ(chmod(home.at("private").c_str(), 0700), 0);
        ASSERT_EQ(chmod(home.at("shared").c_str(), row.folderMode), 0);
        writeFile(home.at("shared/mine.ktf"), Original);
        own(home.at("shared/mine.ktf"), Owner);
        ASSERT_EQ(symlink(home.at("private/secret.ktf").c_str(), home.at("shared/evil.ktf").c_str()), 0);
        own(home.at("shared/evil.ktf"), Other);
        for (const std::vector<std::string> &arguments :
             {std::vector<std::string>{"*"}, std::vector<std::string>{"evil"}}) {
            const RunResult run = row.asOwner
                                      ? runProgramAs(OtherUser{"nobody", "nogroup", ""}, KTFCOMP_PATH, arguments,
                                                     home.at("shared"))
                                      : runProgram(KTFCOMP_PATH, arguments, home.at("shared"));
            if (arguments[0] == "*") {
                EXPECT_EQ(run.output, Banner);
                EXPECT_EQ(run.status, 0);
            } else {
                EXPECT_EQ(run.output, Banner + "Error: could not find file(s).");
                EXPECT_EQ(run.status, 1);
            }
        }
        EXPECT_EQ(snapshot(home.at("private")), (Files{{"secret.ktf", Original}}));
        EXPECT_EQ(statOf(home.at("private/secret.ktf")).st_nlink, 1u) << "a further name of the private file";
        EXPECT_TRUE(S_ISLNK(statOf(home.at("shared/evil.ktf")).st_mode));
        // No copy or backup of the private file beside the link.
        EXPECT_EQ(namesIn(home.at("shared")), "evil.ktf mine.BAK mine.ktf ");
        EXPECT_EQ(readFile(home.at("shared/mine.ktf")), Compacted);
        EXPECT_EQ(temporaryFiles(home.at("shared")), "");
    }
}

// ---------------------------------------------------------------------
// Older backups of another owner.

// Root compacts a sticky folder's files: a backup of another user's beside
// the match is never replaced, and one in another case is not the match's.
TEST(Owners, AnOlderBackupOfAnotherOwnerStays) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    const std::string theirs = "another user's file";
    struct Row {
        const char *name;
        std::string match, backup, argument;
        uid_t backupOwner;
        std::string output;
        int status;
        Files after;
    };
    const Row rows[] = {
        {"the backup's own name", "thesis.ktf", "thesis.BAK", "thesis", Other,
         "Error: cound not backup thesis.ktf.", 255, {{"thesis.BAK", theirs}, {"thesis.ktf", Original}}},
        {"a link of another user's at it", "thesis.ktf", "thesis.BAK", "thesis", Other,
         "Error: cound not backup thesis.ktf.", 255, {{"thesis.ktf", Original}}},
        {"another case", "NOTES.ktf", "notes.bak", "NOTES", Other, "", 0,
         {{"NOTES.BAK", Original}, {"NOTES.ktf", Compacted}, {"notes.bak", theirs}}},
        {"another case, the match's owner's", "NOTES.ktf", "notes.bak", "NOTES", Owner, "", 0,
         {{"NOTES.ktf", Compacted}, {"notes.bak", Original}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
        writeFile(dir.at(row.match), Original);
        own(dir.at(row.match), Owner);
        if (std::string(row.name).find("link") != std::string::npos) {
            ASSERT_EQ(symlink("elsewhere", dir.at(row.backup).c_str()), 0);
        } else {
            writeFile(dir.at(row.backup), theirs);
        }
        own(dir.at(row.backup), row.backupOwner);
        const RunResult run = runProgram(KTFCOMP_PATH, {row.argument}, dir.path);
        EXPECT_EQ(run.output, Banner + row.output);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(snapshot(dir.path), row.after);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.at(row.backup))));
        EXPECT_EQ(temporaryFiles(dir.path), "");
    }
}

// ---------------------------------------------------------------------
// Writes in place.

// A program that appends to the match while ktfcomp compacts it, without
// asking for its hold: whether the write comes before the copy's sync, the
// backup's link or the exchange, the name keeps the file with the write,
// and the copy goes.
TEST(WritesInPlace, AnAppendDuringTheCompactionStaysUnderTheName) {
    if (!noTracing().empty())
        GTEST_SKIP() << noTracing();
    UnderTrace underTrace;
    const std::string appended = obj(3, 9, "written meanwhile");
    struct Row {
        const char *name;
        std::string rule; // a delay at the step, long enough for the append
    };
    const Row rows[] = {
        {"before the sync", "inject=fsync:delay_enter=1500000"},
        {"before the backup's link", "inject=linkat:delay_enter=1500000"},
        {"before the exchange", "inject=renameat2:delay_enter=1500000"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir logs, dir;
        writeFile(dir.at("t.ktf"), Original);
        RunResult run;
        std::thread compaction([&] {
            run = tracedProgram(logs.at("trace.log"), "fsync,linkat,renameat2", {row.rule}, KTFCOMP_PATH, {"t"},
                                dir.path);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const int f = open(dir.at("t.ktf").c_str(), O_WRONLY | O_APPEND);
        EXPECT_GE(f, 0);
        if (f >= 0) {
            EXPECT_EQ(write(f, appended.data(), appended.size()), static_cast<ssize_t>(appended.size()));
            close(f);
        }
        compaction.join();
        EXPECT_EQ(run.output, Banner + "Error: t.ktf changed while it was compacted; it is left as it is.");
        EXPECT_EQ(run.status, 1);
        Files after = snapshot(dir.path);
        EXPECT_EQ(after["t.ktf"], Original + appended);
        // Where the backup was made before the write showed, it is a second
        // name of the same file.
        if (after.count("t.BAK") != 0) {
            EXPECT_EQ(after["t.BAK"], Original + appended);
        }
        EXPECT_EQ(temporaryFiles(dir.path), "");
    }
}

// ---------------------------------------------------------------------
// Left-over temporary files.

// What a run clears of the temporary files in its folder: every file of
// exactly the run's form that nobody holds, whatever its process number
// (a live process's, this one's, none); never a held one, a link, a folder
// or a name of another form.
TEST(LeftOvers, OnlyTemporaryFilesThatNobodyHoldsAreCleared) {
    const std::string self = std::to_string(getpid());
    struct Row {
        std::string name;
        const char *kind; // "file", "held", "link", "folder"
        bool cleared;
    };
    const Row rows[] = {
        {".ktfcomp-" + self + "-0.tmp", "file", true},
        {".ktfcomp-1-0.tmp", "file", true},
        {".ktfcomp-0-1.tmp", "file", true},
        {".ktfcomp-999999999-7.tmp", "file", true},
        {".ktfcomp-" + self + "-1.tmp", "held", false},
        {".ktfcomp-2-3.tmp", "link", false},
        {".ktfcomp-4-5.tmp", "folder", false},
        {".ktfcomp-x.tmp", "file", false},
        {".ktfcomp-6.tmp", "file", false},
        {".ktfcomp-6-7.tmp.old", "file", false},
        {".ktfcomp--7.tmp", "file", false},
        {".ktfcomp-8-9x.tmp", "file", false},
    };
    TempDir dir;
    writeFile(dir.at("a.ktf"), Original);
    writeFile(dir.at("target"), "a link's target");
    std::vector<int> holds;
    for (const Row &row : rows) {
        const std::string kind = row.kind;
        if (kind == "link") {
            ASSERT_EQ(symlink("target", dir.at(row.name).c_str()), 0);
        } else if (kind == "folder") {
            makeDirectory(dir.at(row.name));
        } else {
            writeFile(dir.at(row.name), "left over");
        }
        if (kind == "held") {
            const int f = open(dir.at(row.name).c_str(), O_RDWR);
            ASSERT_GE(f, 0);
            ASSERT_EQ(flock(f, LOCK_EX), 0);
            holds.push_back(f);
        }
    }
    const RunResult run = runProgram(KTFCOMP_PATH, {"a"}, dir.path);
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.status, 0);
    for (const Row &row : rows)
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir.at(row.name))), !row.cleared)
            << row.name;
    EXPECT_EQ(readFile(dir.at("target")), "a link's target");
    for (const int f : holds)
        close(f);
}

// A run in another PID namespace (a container that shares the folder, or
// a second host) cleans the folder again and again while a run of 600
// matches is under way: it never takes the live run's files for left-overs.
TEST(LeftOvers, ARunInAnotherPidNamespaceLeavesALiveRunsFilesAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a PID namespace";
    if (findOnPath("unshare").empty())
        GTEST_SKIP() << "unshare (util-linux) is not installed";
    if (!emulator().empty())
        GTEST_SKIP() << "the programs run under an emulator here";
    TempDir dir;
    const RunResult probe = shell("unshare --pid --fork true");
    if (probe.status != 0)
        GTEST_SKIP() << "no PID namespace can be made here: " << probe.output;
    Files expected;
    for (int i = 0; i < 600; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d", i);
        const std::string original = ktf({obj(255, 1, fill(static_cast<std::size_t>(i % 50), 1)), Tiles});
        writeFile(dir.at(std::string(name) + ".ktf"), original);
        expected[std::string(name) + ".BAK"] = original;
        expected[std::string(name) + ".ktf"] = ktf({Tiles});
    }
    writeFile(dir.at("x.ktf"), Original);
    std::atomic<bool> running{true};
    RunResult run;
    std::thread compaction([&] {
        run = runProgram(KTFCOMP_PATH, {"f*"}, dir.path);
        running = false;
    });
    int cleanings = 0;
    while (running) {
        shell("unshare --pid --fork " + shellWords(KTFCOMP_PATH) + " x >/dev/null", dir.path);
        ++cleanings;
    }
    compaction.join();
    EXPECT_GT(cleanings, 0);
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.status, 0);
    Files after = snapshot(dir.path);
    after.erase("x.ktf");
    after.erase("x.BAK");
    EXPECT_TRUE(after == expected) << namesAndSizes(after);
    EXPECT_EQ(temporaryFiles(dir.path), "");
}

// ---------------------------------------------------------------------
// Network shares.

// A FUSE mount, unmounted when it goes: a passthrough of a folder, as a
// network share, or a FAT image (no hard links either).
enum class ShareKind { Network, Fat };

struct Share {
    TempDir work;
    std::string source = work.at("source");
    std::string point = work.at("share");
    std::string problem; // why it could not be mounted

    explicit Share(const std::vector<std::string> &options = {}, ShareKind kind = ShareKind::Network) {
        if (geteuid() != 0) {
            problem = "needs root to mount a FUSE file system";
            return;
        }
        if (!std::filesystem::exists("/dev/fuse") || findOnPath("fusermount").empty()) {
            problem = "no /dev/fuse or no fusermount (fuse) here";
            return;
        }
        makeDirectory(point);
        if (kind == ShareKind::Fat) {
            if (findOnPath("fusefat").empty() || findOnPath("mkfs.fat").empty()) {
                problem = "fusefat or mkfs.fat (dosfstools) is not installed";
                return;
            }
            const std::string image = work.at("disk.img");
            const RunResult mounted = shell("truncate -s 16M " + inQuotes(image) + " && mkfs.fat -F 16 " +
                                            inQuotes(image) + " && fusefat -o rw+ " + inQuotes(image) + " " +
                                            inQuotes(point));
            if (mounted.status != 0)
                problem = "fusefat could not mount an image: " + mounted.output;
            return;
        }
#ifdef PASSTHROUGH_PATH
        makeDirectory(source);
        std::string command = inQuotes(PASSTHROUGH_PATH);
        for (const std::string &option : options)
            command += " " + option;
        const RunResult mounted = shell(command + " " + inQuotes(source) + " " + inQuotes(point));
        if (mounted.status != 0)
            problem = "the passthrough could not mount: " + mounted.output;
#else
        (void)options;
        problem = "the FUSE passthrough is not built (libfuse-dev is not installed)";
#endif
    }
    ~Share() {
        if (problem.empty())
            shell("fusermount -u " + inQuotes(point));
    }
    Share(const Share &) = delete;
    Share &operator=(const Share &) = delete;
    std::string at(const std::string &name) const { return point + "/" + name; }
};

// The exchange is refused there, as on NFS, CIFS and 9p.
TEST(Shares, TheMountRefusesTheExchangeAsNetworkSharesDo) {
    Share share;
    if (!share.problem.empty())
        GTEST_SKIP() << share.problem;
    writeFile(share.at("a"), "a");
    writeFile(share.at("b"), "b");
    EXPECT_NE(syscall(SYS_renameat2, AT_FDCWD, share.at("a").c_str(), AT_FDCWD, share.at("b").c_str(),
                      2u /* RENAME_EXCHANGE */),
              0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(readFile(share.at("a")), "a");
}

// An editor saves the match (a new file renamed over its name) at a random
// moment of a run, round after round, on a network share and on FAT: the
// save is never lost, nor moved into the backup. Either the run compacted
// the save (which its backup holds), or the save is under the name.
class Saves : public testing::TestWithParam<ShareKind> {};

TEST_P(Saves, ASaveDuringARunIsNeverLost) {
    Share share({}, GetParam());
    if (!share.problem.empty())
        GTEST_SKIP() << share.problem;
    const std::string saved = ktf({Prod, obj(255, 8, fill(90, 5)), Export});
    const std::string savedCompacted = ktf({Prod, Export});
    // How long a run takes here, so that the saves fall before, during and
    // after it.
    writeFile(share.at("a.ktf"), Original);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        runProgram(KTFCOMP_PATH, {"a"}, share.point);
    const auto span =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 5;
    std::mt19937 random(2026);
    std::uniform_int_distribution<long long> moment(0, static_cast<long long>(span + span / 2));
    int lost = 0, changed = 0, intoBackup = 0, leftOver = 0;
    constexpr int Rounds = 300;
    const std::string shownMatch = GetParam() == ShareKind::Fat ? "a.KTF" : "a.ktf";
    for (int round = 0; round < Rounds; ++round) {
        for (const char *name : {"a.ktf", "a.BAK"})
            std::filesystem::remove(share.at(name));
        writeFile(share.at("a.ktf"), Original);
        RunResult run;
        std::thread compaction([&] { run = runProgram(KTFCOMP_PATH, {"a"}, share.point); });
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        writeFile(share.at(".a.ktf.swp"), saved);
        std::filesystem::rename(share.at(".a.ktf.swp"), share.at("a.ktf"));
        compaction.join();
        // FAT keeps names in its own case: they are looked up ignoring it.
        Files after;
        for (const auto &file : snapshot(share.point)) {
            std::string name = file.first;
            for (char &c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            after[name] = file.second;
        }
        const auto name = after.find("a.ktf");
        const auto backup = after.find("a.bak");
        const bool compactedSave = name != after.end() && name->second == savedCompacted;
        const bool kept = name != after.end() && (name->second == saved ||
                                                  (compactedSave && backup != after.end() && backup->second == saved));
        if (!kept)
            ++lost;
        // On a network share no save is ever lost. FAT through fusefat has
        // neither hard links nor a rename that refuses to replace, and
        // loses some saves itself under the concurrent renames (a whole
        // copy that it was given comes out cut short): there the rounds
        // are counted, and the other checks hold.
        if (GetParam() == ShareKind::Network) {
            EXPECT_TRUE(kept) << "round " << round << ": the save is lost; " << run.output << namesAndSizes(after);
        }
        if (backup != after.end() && backup->second == saved && !compactedSave)
            ++intoBackup;
        // A save between the run's open and its hold reads as another run's
        // commit: the run leaves the file to it.
        if (run.status == 255) {
            EXPECT_EQ(run.output, Banner + "Error: cound not backup " + shownMatch + ".");
        } else if (run.status == 1) {
            EXPECT_EQ(run.output,
                      Banner + "Error: " + shownMatch + " changed while it was compacted; it is left as it is.");
        } else {
            EXPECT_EQ(run.status, 0) << run.output;
        }
        if (run.status != 0)
            ++changed;
        // fusefat's own losses may strand a file under a run's temporary
        // name now and then (seen under emulation): there they are counted.
        const std::string left = temporaryFiles(share.point);
        if (!left.empty())
            ++leftOver;
        if (GetParam() == ShareKind::Network) {
            EXPECT_EQ(left, "") << "round " << round;
        }
        for (const auto &entry : std::filesystem::directory_iterator(share.point))
            if (isTemporary(entry.path().filename().string()))
                std::filesystem::remove(entry.path());
    }
    if (GetParam() == ShareKind::Network) {
        EXPECT_EQ(intoBackup, 0);
    }
    EXPECT_LE(leftOver, Rounds / 100) << "temporary files left in " << leftOver << " rounds";
    std::printf("%d rounds, %d runs found the save under way, %d saves lost, %d moved into the backup, %d left a "
                "temporary file\n",
                Rounds, changed, lost, intoBackup, leftOver);
}

INSTANTIATE_TEST_SUITE_P(Shares, Saves, testing::Values(ShareKind::Network, ShareKind::Fat),
                         [](const testing::TestParamInfo<ShareKind> &kind) {
                             return std::string(kind.param == ShareKind::Network ? "OnANetworkShare" : "OnFat");
                         });

// Where flock refuses read-only descriptors (NFSv4), the run compacts as
// on a local disk, and the hold still keeps another run's match apart.
TEST(Shares, LocksThatRefuseReadOnlyDescriptorsStillHold) {
    Share share({"--refuse-read-only-locks"});
    if (!share.problem.empty())
        GTEST_SKIP() << share.problem;
    writeFile(share.at("a.ktf"), Original);
    writeFile(share.at("b.ktf"), Original);
    const int probe = open(share.at("b.ktf").c_str(), O_RDONLY);
    ASSERT_GE(probe, 0);
    EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "the mount takes read-only locks";
    EXPECT_EQ(errno, EBADF);
    close(probe);

    const RunResult run = runProgram(KTFCOMP_PATH, {"a"}, share.point);
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile(share.at("a.ktf")), Compacted);
    EXPECT_EQ(readFile(share.at("a.BAK")), Original);

    const int held = open(share.at("b.ktf").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const RunResult blocked = runProgram(KTFCOMP_PATH, {"b"}, share.point);
    EXPECT_EQ(blocked.output, Banner + "Error: cound not backup b.ktf.");
    EXPECT_EQ(blocked.status, 255);
    EXPECT_EQ(readFile(share.at("b.ktf")), Original);
    close(held);
    EXPECT_EQ(temporaryFiles(share.point), "");
}

} // namespace
