// SPDX-License-Identifier: MIT
// The cases that hold only on Windows: drive letters, '\' paths, names that
// ignore case, file attributes, '/' as the start of every switch, names in
// every script, paths of any length, network names and the console.
#include "names/filenames.h"
#include "tests/ktfcomp_cases.h"
#include "tests/ktfinfo_cases.h"
#include "platform/platform.h"

#include <windows.h>

#include <sddl.h>

#include <cstdlib>
#include <thread>

// The platform layer's form of a path for the wide API (platform/windows.cpp).
std::wstring win32Path(const std::string &path);

namespace {

std::wstring wide(const std::string &text) {
    std::wstring out(text.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0],
                                      static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string utf8(const std::wstring &text) {
    std::string out(text.size() * 3, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0],
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Folders and files of any length, made and read in the long form, apart
// from the programs' own way to it.
std::wstring longForm(const std::string &absolute) {
    std::wstring path = wide(absolute);
    for (wchar_t &c : path)
        if (c == L'/')
            c = L'\\';
    return path.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + path.substr(2) : L"\\\\?\\" + path;
}

void putLong(const std::wstring &path, const std::string &bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << utf8(path);
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_TRUE(ok && written == bytes.size()) << utf8(path);
}

// The files of one folder (not below it), by name, with their bytes.
Files filesOf(const std::wstring &folder) {
    Files files;
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return files;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            continue;
        const std::wstring path = folder + L"\\" + data.cFileName;
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        std::string bytes(data.nFileSizeLow, '\0');
        DWORD got = 0;
        if (file == INVALID_HANDLE_VALUE || !ReadFile(file, &bytes[0], data.nFileSizeLow, &got, nullptr))
            bytes = "(unreadable)";
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        files[utf8(data.cFileName)] = bytes;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return files;
}

// Removes a tree made in the long form, which not every library call reaches.
void removeTree(const std::wstring &folder) {
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                removeTree(folder + L"\\" + name);
            else
                DeleteFileW((folder + L"\\" + name).c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

// A chain of folders below `base` (`made` in the long form), such that a
// file of a one-letter name with ".ktf" in the last of them has a path of
// `length` characters: the chain's path relative to `base`.
std::string deepFolder(const std::string &base, std::wstring made, std::size_t length) {
    std::string relative;
    std::size_t size = wide(base).size() + 6; // and "\\t.ktf"
    for (char c = 'a'; size < length; ++c) {
        const std::size_t room = length - size - 1;
        const std::size_t n = room < 1 ? 1 : room < 120 ? room : 120;
        // One of the folders has CJK characters in its name.
        const std::string part = c == 'b' && n > 2 ? std::string(n - 2, c) + "目录" : std::string(n, c);
        relative += (relative.empty() ? "" : "\\") + part;
        made += L"\\" + wide(part);
        size += 1 + n;
        if (!CreateDirectoryW(made.c_str(), nullptr))
            return std::string();
    }
    return relative;
}

// A fresh folder with a chain of folders in it, the last of which holds
// files of one-letter names with ".ktf" whose paths are `length`
// characters long.
struct DeepFolder {
    TempDir dir;
    std::string folder; // the chain, relative to dir
    std::string full;   // the chain's absolute path
    std::wstring whole; // the same in the long form, to lay and read files

    explicit DeepFolder(std::size_t length)
        : folder(deepFolder(dir.path, longForm(dir.path), length)), full(dir.path + "\\" + folder),
          whole(longForm(full)) {}
    ~DeepFolder() { removeTree(longForm(dir.path)); }
    DeepFolder(const DeepFolder &) = delete;
    DeepFolder &operator=(const DeepFolder &) = delete;
};

bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A folder that a network name \\server\share reaches, made for one test:
// under Wine a folder below the prefix's dosdevices\unc, which Wine serves
// under that name; on Windows a temporary folder through the
// administrative share of its drive. No name where neither can be had.
struct NetworkFolder {
    std::string name;     // as the programs get it
    std::wstring folder;  // the same folder in the long form
    std::wstring made;    // what the test made and removes
    TempDir local;

    NetworkFolder() {
        if (underWine()) {
            const char *config = std::getenv("WINECONFIGDIR"); // the prefix, as \??\Z:\...
            if (config == nullptr || std::string(config).compare(0, 4, "\\??\\") != 0)
                return;
            // The folder of the hosts stays: tests that run at once share it.
            const std::wstring hosts = longForm(std::string(config + 4) + "\\dosdevices\\unc");
            CreateDirectoryW(hosts.c_str(), nullptr);
            const std::string host = "ktfhost-" + std::to_string(GetCurrentProcessId());
            const std::wstring server = hosts + L"\\" + wide(host);
            if (!CreateDirectoryW(server.c_str(), nullptr))
                return;
            made = server;
            if (!CreateDirectoryW((server + L"\\share").c_str(), nullptr))
                return;
            folder = server + L"\\share";
            name = "\\\\" + host + "\\share";
        } else {
            const std::string candidate = "\\\\localhost\\" + local.path.substr(0, 1) + "$" + local.path.substr(2);
            if (GetFileAttributesW(wide(candidate).c_str()) == INVALID_FILE_ATTRIBUTES)
                return;
            folder = longForm(local.path);
            name = candidate;
        }
    }
    ~NetworkFolder() {
        if (!made.empty())
            removeTree(made);
    }
    NetworkFolder(const NetworkFolder &) = delete;
    NetworkFolder &operator=(const NetworkFolder &) = delete;
};

DWORD attributesOf(const std::string &path) { return GetFileAttributesA(path.c_str()); }

void setAttributes(const std::string &path, DWORD attributes) {
    ASSERT_NE(SetFileAttributesA(path.c_str(), attributes), 0) << path;
}

bool readOnly(const std::string &path) {
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The drive of the folders the tests make, as "C:", and in lower case.
std::string driveOf(const TempDir &dir) { return dir.path.substr(0, 2); }
std::string lowerDriveOf(const TempDir &dir) {
    return std::string(1, static_cast<char>(dir.path[0] | 0x20)) + ":";
}

namespace compactor {

using namespace ktfcomp_cases;

const std::string A = ktf({Prod, obj(255, 7, "dead"), Tiles});
const std::string AC = ktf({Prod, Tiles});
const std::string NotKtf = "plain text, not an object file";

TEST(KtfcompCommandLine, DriveLetters) {
    TempDir probe;
    ASSERT_EQ(probe.path.substr(1, 1), ":") << probe.path;
    const std::string drive = driveOf(probe);
    const std::string lowerDrive = lowerDriveOf(probe);
    const std::string b = ktf({obj(255, 1, ""), Export});
    const std::string bC = ktf({Export});

    struct DriveCase {
        RunCase run;
        bool fromRoot; // the argument and the output begin with the folder's full name
    };
    const DriveCase cases[] = {
        {{"a pattern with the drive and the full folder", {{"a.ktf", A}, {"b.KTF", b}, {"c.txt", A}}, {"\\*.ktf"}, "",
          0, {{"a.BAK", A}, {"a.ktf", AC}, {"b.BAK", b}, {"b.KTF", bC}, {"c.txt", A}}},
         true},
        {{"a name with the drive and the full folder", {{"t.ktf", A}}, {"\\T"}, "", 0, {{"t.BAK", A}, {"t.ktf", AC}}},
         true},
        {{"the message shows the drive and folder as typed", {{"t.ktf", A}, {"t.BAK/", ""}}, {"\\t"},
          "Error: cound not backup %\\t.ktf.", 255, {{"t.ktf", A}}},
         true},
        {{"a drive and a name in its current folder", {{"t.ktf", A}}, {lowerDrive + "t"}, "", 0,
          {{"t.BAK", A}, {"t.ktf", AC}}},
         false},
        {{"a drive and a pattern below its current folder", {{"sub/", ""}, {"sub/A.KTF", A}, {"a.ktf", b}},
          {lowerDrive + "sub\\*"}, "", 0, {{"sub/A.BAK", A}, {"sub/A.KTF", AC}, {"a.ktf", b}}},
         false},
        {{"a drive in a message is upper-cased", {{"t.ktf", A}, {"t.BAK/", ""}}, {lowerDrive + "t"},
          "Error: cound not backup " + drive + "t.ktf.", 255, {{"t.ktf", A}}},
         false},
    };
    for (const DriveCase &c : cases) {
        TempDir dir;
        RunCase run = c.run;
        if (c.fromRoot) {
            run.arguments[0] = dir.path + run.arguments[0];
            const std::size_t mark = run.output.find('%');
            if (mark != std::string::npos)
                run.output.replace(mark, 1, upperCase(dir.path));
        }
        checkRunCase(dir, run);
    }
}

TEST(KtfcompCommandLine, NamesIgnoreCase) {
    const RunCase cases[] = {
        {"folder and name in another case", {{"Sub/", ""}, {"Sub/Tiles.Ktf", A}}, {"sUB\\tILES"}, "", 0,
         {{"Sub/Tiles.BAK", A}, {"Sub/Tiles.Ktf", AC}}},
        {"messages show the name as on disk", {{"Sub/", ""}, {"Sub/Tiles.Ktf", NotKtf}}, {"sub\\tiles"},
         "Error: SUB\\Tiles.Ktf is not a KTF file.", 1, {{"Sub/Tiles.Ktf", NotKtf}}},
        {"an older backup in another case is replaced, keeping its spelling", {{"a.ktf", A}, {"A.bak", "older"}},
         {"a"}, "", 0, {{"A.bak", A}, {"a.ktf", AC}}},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

TEST(KtfcompCommandLine, EverySlashStartsASwitch) {
    const RunCase cases[] = {
        {"/h.ktf shows the usage", {{"h.ktf", A}}, {"/h.ktf"}, Usage, 0, {{"h.ktf", A}}},
        {"/?", {}, {"/?"}, Usage, 0, {}},
        {"/t.ktf", {{"t.ktf", A}}, {"/t.ktf"}, "Error: unknown switch (/t.ktf).\n", 1, {{"t.ktf", A}}},
        {"/sub/t.ktf", {{"sub/", ""}, {"sub/t.ktf", A}}, {"/sub/t.ktf"}, "Error: unknown switch (/sub/t.ktf).\n", 1,
         {{"sub/t.ktf", A}}},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

TEST(KtfcompFileSet, AttributesDecideWhatIsAPlainFile) {
    TempDir dir;
    lay(dir, {{"a.ktf", A}, {"h.ktf", A}, {"s.ktf", A}, {"r.ktf", A}, {"x.ktf", A}});
    setAttributes(dir.at("h.ktf"), FILE_ATTRIBUTE_HIDDEN);
    setAttributes(dir.at("s.ktf"), FILE_ATTRIBUTE_SYSTEM);
    setAttributes(dir.at("r.ktf"), FILE_ATTRIBUTE_READONLY);
    setAttributes(dir.at("x.ktf"), FILE_ATTRIBUTE_ARCHIVE);
    const RunResult run = runProgram(KTFCOMP_PATH, {"*"}, dir.path);
    EXPECT_EQ(run.output, consoleText(Banner));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path), (Files{{"a.BAK", A},
                                         {"a.ktf", AC},
                                         {"h.ktf", A},
                                         {"s.ktf", A},
                                         {"r.BAK", A},
                                         {"r.ktf", AC},
                                         {"x.BAK", A},
                                         {"x.ktf", AC}}));
    EXPECT_TRUE(readOnly(dir.at("r.ktf")));
    EXPECT_FALSE(readOnly(dir.at("x.ktf")));
}

// The file index of what `path` names, or 0 when there is nothing.
std::uint64_t fileIndex(const std::string &path) {
    const HANDLE file = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    0, nullptr);
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool known = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return known ? (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

// The backup is the original itself under a second name, never a copy of
// it: it keeps the original's file index, and the match is a new file.
TEST(KtfcompSafety, TheBackupIsTheOriginalFile) {
    TempDir dir;
    lay(dir, {{"t.ktf", A}, {"t.BAK", "older"}});
    const std::uint64_t original = fileIndex(dir.at("t.ktf"));
    ASSERT_NE(original, 0u);
    const RunResult run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
    EXPECT_EQ(run.output, consoleText(Banner));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", A}, {"t.ktf", AC}}));
    EXPECT_EQ(fileIndex(dir.at("t.BAK")), original);
    EXPECT_NE(fileIndex(dir.at("t.ktf")), original);
}

// A read-only match is compacted and stays read-only, and so does its
// backup; a read-only older backup is replaced all the same. A read-only
// match whose compaction fails leaves no temporary file behind: a copy
// is never read-only, so it can always be removed.
TEST(KtfcompSafety, ReadOnlyMatchesAndBackups) {
    TempDir dir;
    lay(dir, {{"t.ktf", A}, {"u.ktf", A}});
    setAttributes(dir.at("t.ktf"), FILE_ATTRIBUTE_READONLY);

    RunResult run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
    EXPECT_EQ(run.output, consoleText(Banner));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", A}, {"t.ktf", AC}, {"u.ktf", A}}));
    EXPECT_TRUE(readOnly(dir.at("t.ktf")));
    EXPECT_TRUE(readOnly(dir.at("t.BAK")));

    // The read-only backup is t's older backup now.
    run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
    EXPECT_EQ(run.output, consoleText(Banner));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", AC}, {"t.ktf", AC}, {"u.ktf", A}}));
    EXPECT_TRUE(readOnly(dir.at("t.ktf")));
    EXPECT_TRUE(readOnly(dir.at("t.BAK")));

    // The copy is whole when the backup step fails: an older backup that
    // another program holds open cannot be replaced.
    setAttributes(dir.at("u.ktf"), FILE_ATTRIBUTE_READONLY);
    writeFile(dir.at("u.BAK"), "older");
    const HANDLE other = CreateFileW(wide(dir.at("u.BAK")).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    run = runProgram(KTFCOMP_PATH, {"u"}, dir.path);
    CloseHandle(other);
    EXPECT_EQ(run.output, consoleText(Banner + "Error: cound not backup u.ktf."));
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", AC}, {"t.ktf", AC}, {"u.BAK", "older"}, {"u.ktf", A}}));
    EXPECT_TRUE(readOnly(dir.at("u.ktf")));
}

// Another program holds the older backup open, sharing it for deletion:
// it cannot be replaced while it is open, and it must never be deleted on
// its own, or it would vanish once that program closes it. The run stops
// before the backup changes, or replaces it whole.
TEST(KtfcompSafety, AnOlderBackupHeldOpenByAnotherProgram) {
    TempDir dir;
    lay(dir, {{"t.ktf", A}, {"t.BAK", "older"}});
    const HANDLE other = CreateFileW(wide(dir.at("t.BAK")).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const RunResult run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
    const Files whileOpen = snapshot(dir.path);
    CloseHandle(other);
    const Files stopped = {{"t.BAK", "older"}, {"t.ktf", A}};
    const Files done = {{"t.BAK", A}, {"t.ktf", AC}};
    if (run.status == 255) {
        EXPECT_EQ(run.output, consoleText(Banner + "Error: cound not backup t.ktf."));
        EXPECT_EQ(whileOpen, stopped);
        EXPECT_EQ(snapshot(dir.path), stopped);
    } else {
        EXPECT_EQ(run.output, consoleText(Banner));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(snapshot(dir.path), done);
    }
}

// The temporary files that earlier runs left are removed by the next run
// in their folder, a read-only one too, whatever process number their
// names give, this process's own among them; one that a live run holds
// stays, and so do names of another form.
TEST(KtfcompSafety, StaleTemporaryFilesAreRemoved) {
    TempDir dir;
    const std::string own = ".ktfcomp-" + std::to_string(GetCurrentProcessId()) + "-0.tmp";
    lay(dir, {{"t.ktf", A},
              {".ktfcomp-99999999-0.tmp", "left"},
              {".ktfcomp-99999999-1.tmp", "left read-only"},
              {".ktfcomp-99999999-2.tmp", "held"},
              {own, "left by a run of this number"},
              {".ktfcomp-7.tmp", "another form"},
              {".ktfcomp-7-1.tmp.txt", "another form"}});
    setAttributes(dir.at(".ktfcomp-99999999-1.tmp"), FILE_ATTRIBUTE_READONLY);
    // Held as a run holds its copy: no one else may delete it.
    const HANDLE held = CreateFileW(wide(dir.at(".ktfcomp-99999999-2.tmp")).c_str(), GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const RunResult run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
    CloseHandle(held);
    EXPECT_EQ(run.output, consoleText(Banner));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", A},
                            {"t.ktf", AC},
                            {".ktfcomp-99999999-2.tmp", "held"},
                            {".ktfcomp-7.tmp", "another form"},
                            {".ktfcomp-7-1.tmp.txt", "another form"}}));
}

// A run whose process gets the number of a run that was killed (as after
// a fresh start of the system) clears that run's copies: a file that no
// one holds is stale, whatever its number. The run is started suspended,
// so that its number is known before it looks.
TEST(KtfcompSafety, CopiesOfAKilledRunOfTheSameNumberAreCleared) {
    TempDir dir;
    writeFile(dir.at("t.ktf"), A);
    std::wstring command = L"\"" + wide(KTFCOMP_PATH) + L"\" t";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(wide(KTFCOMP_PATH).c_str(), &command[0], nullptr, nullptr, FALSE,
                               CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, wide(dir.path).c_str(), &startup,
                               &process));
    const std::string prefix = ".ktfcomp-" + std::to_string(process.dwProcessId) + "-";
    for (int serial = 0; serial < 3; ++serial)
        writeFile(dir.at(prefix + std::to_string(serial) + ".tmp"), AC);
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", A}, {"t.ktf", AC}}));
}

// A run killed among many matches leaves its copies unheld: the next run
// clears every one of them, and every match is whole.
TEST(KtfcompSafety, ARunKilledAmongManyMatchesIsClearedUp) {
    TempDir dir;
    const std::vector<Match> matches = manyMatches(120);
    lay(dir, folderBefore(matches));
    std::wstring command = L"\"" + wide(KTFCOMP_PATH) + L"\" *";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(wide(KTFCOMP_PATH).c_str(), &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, wide(dir.path).c_str(), &startup, &process));
    // Until its first copy is there, then a little longer.
    for (int wait = 0; wait < 2000; ++wait) {
        bool copying = false;
        for (const auto &file : filesOf(longForm(dir.path)))
            copying = copying || file.first.compare(0, 9, ".ktfcomp-") == 0;
        if (copying || WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)
            break;
        Sleep(1);
    }
    Sleep(20);
    TerminateProcess(process.hProcess, 137);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const RunResult run = runProgram(KTFCOMP_PATH, {"*"}, dir.path);
    EXPECT_EQ(run.output, consoleText(Banner));
    EXPECT_EQ(run.status, 0);
    // Every match compacted, by the killed run or this one, which then
    // made the compaction its backup.
    EXPECT_EQ(wrongIn(snapshot(dir.path), matches, everyMatch(matches, Ending::Done, true)), "");
}

// Another program that has the file open: as an indexer, a virus scanner
// or an editor opens one, with one of the sharing modes, for `millis`
// milliseconds (or until it goes); in a thread of its own, so that the
// run goes on meanwhile.
struct OtherProgramsOpen {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::thread closer;
    OtherProgramsOpen(const std::string &path, DWORD share, DWORD millis) {
        file = CreateFileW(wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        if (millis > 0 && file != INVALID_HANDLE_VALUE)
            closer = std::thread([this, millis] {
                Sleep(millis);
                close();
            });
    }
    ~OtherProgramsOpen() {
        if (closer.joinable())
            closer.join();
        close();
    }
    void close() {
        const HANDLE h = static_cast<HANDLE>(InterlockedExchangePointer(&file, INVALID_HANDLE_VALUE));
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    OtherProgramsOpen(const OtherProgramsOpen &) = delete;
    OtherProgramsOpen &operator=(const OtherProgramsOpen &) = delete;
};

// A match that another program has open, sharing nothing, reading, reading
// and writing, or everything: one that lets go within about a second is
// compacted as if it had never been open; one that keeps it stops the run
// with the backup step's message, and leaves the match as it was, with
// neither a backup nor a temporary file. ktfinfo waits alike.
TEST(KtfcompSafety, AMatchThatAnotherProgramHasOpen) {
    struct ShareCase {
        const char *name;
        DWORD share;
        std::string kept;  // the output after the banner while it stays open
        int keptStatus;
        Files keptFiles;
    };
    const Files untouched = {{"t.ktf", A}};
    const ShareCase cases[] = {
        {"sharing nothing", 0, "Error: cound not backup t.ktf.", 255, untouched},
        {"sharing reading", FILE_SHARE_READ, "Error: cound not backup t.ktf.", 255, untouched},
        {"sharing reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, "Error: cound not backup t.ktf.", 255,
         untouched},
        // Its names can change, but a name whose file is open cannot be
        // replaced: the backup is made, and the match keeps its original.
        {"sharing everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
         "Error: could not write t.ktf.", 1, {{"t.BAK", A}, {"t.ktf", A}}},
    };
    for (const ShareCase &c : cases) {
        SCOPED_TRACE(c.name);
        {
            TempDir dir;
            writeFile(dir.at("t.ktf"), A);
            {
                const OtherProgramsOpen other(dir.at("t.ktf"), c.share, 300);
                ASSERT_NE(other.file, INVALID_HANDLE_VALUE);
                const RunResult run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
                EXPECT_EQ(run.output, consoleText(Banner));
                EXPECT_EQ(run.status, 0);
            }
            EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", A}, {"t.ktf", AC}}));
        }
        {
            TempDir dir;
            writeFile(dir.at("t.ktf"), A);
            RunResult run;
            {
                const OtherProgramsOpen other(dir.at("t.ktf"), c.share, 0);
                ASSERT_NE(other.file, INVALID_HANDLE_VALUE);
                run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
            }
            EXPECT_EQ(run.output, consoleText(Banner + c.kept));
            EXPECT_EQ(run.status, c.keptStatus);
            EXPECT_EQ(snapshot(dir.path), c.keptFiles);
        }
    }
    TempDir dir;
    writeFile(dir.at("t.ktf"), ktfinfo_cases::Sample);
    {
        const OtherProgramsOpen other(dir.at("t.ktf"), 0, 300);
        const RunResult run = runProgram(KTFINFO_PATH, {"-b", "t"}, dir.path);
        EXPECT_EQ(run.output, consoleText(ktfinfo_cases::Banner + ktfinfo_cases::basicOf("T.KTF")));
        EXPECT_EQ(run.status, 0);
    }
    const OtherProgramsOpen other(dir.at("t.ktf"), 0, 0);
    const RunResult run = runProgram(KTFINFO_PATH, {"-b", "t"}, dir.path);
    EXPECT_EQ(run.output, consoleText(ktfinfo_cases::Banner + "Error: could not open file 'T.KTF'."));
    EXPECT_EQ(run.status, 1);
}

// Readers that open each file for a moment and let go again, as an indexer
// goes through a folder, hold up a run of many matches, never stop it.
TEST(KtfcompSafety, ReadersThatComeAndGoHoldUpARun) {
    TempDir dir;
    const std::vector<Match> matches = manyMatches(20);
    lay(dir, folderBefore(matches));
    volatile LONG done = 0;
    std::thread indexer([&] {
        while (InterlockedCompareExchange(&done, 0, 0) == 0)
            for (const Match &m : matches) {
                const HANDLE h = CreateFileW(wide(dir.at(m.name)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr);
                if (h == INVALID_HANDLE_VALUE)
                    continue;
                Sleep(5);
                CloseHandle(h);
            }
    });
    const RunResult run = runProgram(KTFCOMP_PATH, {"*"}, dir.path);
    InterlockedExchange(&done, 1);
    indexer.join();
    EXPECT_EQ(run.output, consoleText(Banner));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path), folderAfter(matches));
}

// Names beyond any code page: Greek, CJK, and an emoji, which UTF-16 holds
// as a surrogate pair.
TEST(KtfcompFileSet, NamesInEveryScript) {
    const RunCase cases[] = {
        {"a pattern over every script", {{"τile.ktf", A}, {"目录/", ""}, {"目录/a.ktf", A}, {"😀.ktf", A}, {"b.txt", A}},
         {"*"}, "", 0,
         {{"τile.BAK", A}, {"τile.ktf", AC}, {"目录/a.ktf", A}, {"😀.BAK", A}, {"😀.ktf", AC}, {"b.txt", A}}},
        {"an exact name in a folder", {{"目录/", ""}, {"目录/τile.ktf", A}}, {"目录\\τile"}, "", 0,
         {{"目录/τile.BAK", A}, {"目录/τile.ktf", AC}}},
        {"a folder and a name in another case", {{"Δοκιμή/", ""}, {"Δοκιμή/Τile.ktf", A}}, {"δοκιμή\\τILE"}, "", 0,
         {{"Δοκιμή/Τile.BAK", A}, {"Δοκιμή/Τile.ktf", AC}}},
        {"a pattern ignores the case of every letter", {{"É1.ktf", A}, {"e2.ktf", A}, {"è3.ktf", A}}, {"é*"}, "", 0,
         {{"É1.BAK", A}, {"É1.ktf", AC}, {"e2.ktf", A}, {"è3.ktf", A}}},
        {"? stands for one character, whatever its length",
         {{"τile.ktf", A}, {"😀ile.ktf", A}, {"ile.ktf", A}, {"ττile.ktf", A}}, {"?ile"}, "", 0,
         {{"τile.BAK", A}, {"τile.ktf", AC}, {"😀ile.BAK", A}, {"😀ile.ktf", AC}, {"ile.ktf", A}, {"ττile.ktf", A}}},
        {"a message names the file as on disk, its folder as typed", {{"sub/", ""}, {"sub/Τile.ktf", NotKtf}},
         {"sub\\τ*"}, "Error: SUB\\Τile.ktf is not a KTF file.", 1, {{"sub/Τile.ktf", NotKtf}}},
        {"only ASCII letters are upper-cased", {{"δοκιμή/", ""}, {"δοκιμή/😀.ktf", A}, {"δοκιμή/😀.BAK/", ""}},
         {"δοκιμή\\😀"}, "Error: cound not backup δοκιμή\\😀.ktf.", 255, {{"δοκιμή/😀.ktf", A}}},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

// Paths past the classic limit of 260 characters, relative and absolute:
// compaction with its backup, and a failure that puts its file back.
TEST(KtfcompFileSet, PathsOfAnyLength) {
    for (const std::size_t length : {std::size_t{300}, std::size_t{1000}}) {
        SCOPED_TRACE(length);
        DeepFolder deep(length);
        ASSERT_FALSE(deep.folder.empty());
        ASSERT_EQ(wide(deep.full + "\\t.ktf").size(), length);
        putLong(deep.whole + L"\\t.ktf", A);
        putLong(deep.whole + L"\\t.BAK", "older");
        putLong(deep.whole + L"\\u.ktf", NotKtf);

        RunResult run = runProgram(KTFCOMP_PATH, {deep.folder + "\\t"}, deep.dir.path);
        EXPECT_EQ(run.output, consoleText(Banner));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(filesOf(deep.whole), (Files{{"t.BAK", A}, {"t.ktf", AC}, {"u.ktf", NotKtf}}));

        run = runProgram(KTFCOMP_PATH, {deep.full + "\\*"}, deep.dir.path);
        EXPECT_EQ(run.output, consoleText(Banner + "Error: " + upperCase(deep.full) + "\\u.ktf is not a KTF file."));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(filesOf(deep.whole), (Files{{"t.BAK", AC}, {"t.ktf", AC}, {"u.ktf", NotKtf}}));
    }
}

// The access control list of a file, as the system keeps it; empty where
// it cannot be read.
std::string daclOf(const std::string &path) {
    const std::wstring name(path.begin(), path.end());
    DWORD needed = 0;
    GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::string descriptor(needed, '\0');
    if (needed == 0 ||
        !GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, &descriptor[0], needed, &needed))
        return std::string();
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(&descriptor[0], &present, &dacl, &defaulted) || !present || dacl == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char *>(dacl), dacl->AclSize);
}

// A file that one user alone may read stays so: the copy gets the
// original's access control list.
TEST(KtfcompSafety, TheCompactedFileKeepsItsAccessControlList) {
    TempDir dir;
    writeFile(dir.at("t.ktf"), ktf({Prod, obj(255, 2, "x")}));
    const std::string path = dir.at("t.ktf");
    const std::wstring name(path.begin(), path.end());
    // Full control for the owner alone, kept from the folder's inheritance.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        GTEST_SKIP() << "this system cannot describe an access control list";
    const BOOL set = SetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    const std::string before = daclOf(path);
    if (!set || before.empty())
        GTEST_SKIP() << "this system keeps no access control list on the file";
    const RunResult run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(path), ktf({Prod}));
    EXPECT_EQ(daclOf(path), before);
}

} // namespace compactor

namespace info {

using namespace ktfinfo_cases;

TEST(KtfinfoCommandLine, DrivesFoldersAndSwitches) {
    TempDir probe;
    const std::string drive = driveOf(probe);
    const std::string lowerDrive = lowerDriveOf(probe);
    const Files t = {{"t.ktf", Sample}};
    const RunCase cases[] = {
        {"a drive and a name in its current folder", t, {"-b", lowerDrive + "t"}, basicOf(drive + "T.KTF"), 0},
        {"a drive and a folder below its current one", {{"Sub/", ""}, {"Sub/Tiles.Ktf", Sample}},
         {"-l", lowerDrive + "sub\\tiles"}, listOf(drive + "SUB\\TILES.KTF"), 0},
        {"a missing file on a drive", t, {lowerDrive + "nofile"},
         "Error: could not open file '" + drive + "NOFILE.KTF'.", 1},
        {"folders in another case", {{"Sub/", ""}, {"Sub/Deeper/", ""}, {"Sub/Deeper/T.ktf", Sample}},
         {"-s", "SUB\\deeper\\t"}, summaryOf("SUB\\DEEPER\\T.KTF"), 0},
        {"/b", t, {"/b", "t"}, basicOf("T.KTF"), 0},
        {"/s", t, {"/s", "t"}, summaryOf("T.KTF"), 0},
        {"/t.ktf is a switch", t, {"/t.ktf"}, "Error: unknown switch (/t.ktf).\n", 1},
        {"/sub/t.ktf is the switch s, with no name", {{"sub/", ""}, {"sub/t.ktf", Sample}}, {"/sub/t.ktf"},
         "Error: no filename specified. ", 1},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

TEST(KtfinfoCommandLine, AFullPathWithItsDrive) {
    TempDir dir;
    writeFile(dir.at("t.ktf"), Sample);
    const RunResult run = runProgram(KTFINFO_PATH, {"-l", dir.path + "\\t"}, dir.path);
    EXPECT_EQ(run.output, consoleText(Banner + listOf(upperCase(dir.path) + "\\T.KTF")));
    EXPECT_EQ(run.status, 0);
}

TEST(KtfinfoCommandLine, AReadOnlyFileIsRead) {
    TempDir dir;
    writeFile(dir.at("t.ktf"), Sample);
    setAttributes(dir.at("t.ktf"), FILE_ATTRIBUTE_READONLY);
    const RunResult run = runProgram(KTFINFO_PATH, {"-f", "t"}, dir.path);
    EXPECT_EQ(run.output, consoleText(Banner + fullOf("T.KTF")));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(readOnly(dir.at("t.ktf")));
}

TEST(KtfinfoCommandLine, NamesInEveryScript) {
    const std::string ownText = ktf({obj(1, 1, producer("caf\xC3\xA9 \xFF", "1.0", "x"))});
    const RunCase cases[] = {
        {"a Greek name", {{"τile.ktf", Sample}}, {"-b", "τile"}, basicOf("τILE.KTF"), 0},
        {"a folder in CJK", {{"目录/", ""}, {"目录/a.ktf", Sample}}, {"-l", "目录\\a"}, listOf("目录\\A.KTF"), 0},
        {"an emoji", {{"😀.ktf", Sample}}, {"😀"}, summaryOf("😀.KTF"), 0},
        {"a name in another case", {{"τile.ktf", Sample}}, {"-b", "ΤILE"}, basicOf("ΤILE.KTF"), 0},
        {"a folder and a name in another case", {{"Δοκιμή/", ""}, {"Δοκιμή/é.ktf", Sample}}, {"-f", "δοκιμή\\É"},
         fullOf("δοκιμή\\É.KTF"), 0},
        {"a missing file", {}, {"-b", "ωmega"}, "Error: could not open file 'ωMEGA.KTF'.", 1},
        {"the file's own text goes out as it stands", {{"t.ktf", ownText}}, {"-b", "t"},
         head("T.KTF") + "\n- Producer\n  Name    : caf\xC3\xA9 \xFF\n  Version : 1.0\n  Info    : x\n", 0},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

// Paths past the classic limit: relative, absolute, and from a drive's
// current folder.
TEST(KtfinfoCommandLine, PathsOfAnyLength) {
    for (const std::size_t length : {std::size_t{300}, std::size_t{1000}}) {
        SCOPED_TRACE(length);
        DeepFolder deep(length);
        ASSERT_FALSE(deep.folder.empty());
        ASSERT_EQ(wide(deep.full + "\\s.ktf").size(), length);
        putLong(deep.whole + L"\\s.ktf", Sample);
        const std::string typed[] = {deep.folder + "\\s", deep.full + "\\s",
                                     lowerDriveOf(deep.dir) + deep.folder + "\\s"};
        for (const std::string &name : typed) {
            const RunResult run = runProgram(KTFINFO_PATH, {"-b", name}, deep.dir.path);
            EXPECT_EQ(run.output, consoleText(Banner + basicOf(upperCase(name) + ".KTF")));
            EXPECT_EQ(run.status, 0);
        }
        const RunResult run = runProgram(KTFINFO_PATH, {"-b", deep.folder + "\\nofile"}, deep.dir.path);
        EXPECT_EQ(run.output,
                  consoleText(Banner + "Error: could not open file '" + upperCase(deep.folder) + "\\NOFILE.KTF'."));
        EXPECT_EQ(run.status, 1);
    }
}

// cmd.exe passes wildcards on as typed: ktfinfo finds their matches as
// ktfcomp does, in its order, the default extension first, never a hidden
// file, and reports on each in turn.
TEST(KtfinfoCommandLine, PatternsAreExpandedAsKtfcompExpandsThem) {
    const Files folder = {{"b.KTF", Sample}, {"a.ktf", Sample}, {"C.ktf", Sample}, {"d.txt", Sample},
                          {".e.ktf", Sample}, {"sub/", ""}, {"sub/x.ktf", Sample}, {"sub/yy.ktf", Sample}};
    const std::string abc =
        basicOf("A.KTF") + "\n" + basicOf("B.KTF") + "\n" + basicOf("C.KTF");
    const RunCase cases[] = {
        {"a pattern with an extension", folder, {"-b", "*.ktf"}, abc, 0},
        {"the default extension", folder, {"-b", "*"}, abc, 0},
        {"every extension", {{"a.ktf", Sample}, {"d.txt", "plain text"}}, {"-b", "*.*"},
         basicOf("A.KTF") + "\n" + "Error: 'D.TXT' is not a KTF file.", 1},
        {"? in a folder typed in another case", folder, {"-l", "SUB\\?.ktf"}, listOf("SUB\\X.KTF"), 0},
        {"the summary without a switch", folder, {"sub\\y*"}, summaryOf("SUB\\YY.KTF"), 0},
        {"beside names", folder, {"-b", "sub\\x", "c*"}, basicOf("SUB\\X.KTF") + "\n" + basicOf("C.KTF"), 0},
        {"a pattern that matches nothing", folder, {"-b", "*.xyz"}, "Error: could not open file '*.XYZ'.", 1},
        {"a hidden file is never matched", {{".e.ktf", Sample}}, {"-b", "*"},
         "Error: could not open file '*.KTF'.", 1},
        {"no match, then a match", folder, {"-b", "z*", "a"},
         "Error: could not open file 'Z*.KTF'.\n\n" + basicOf("A.KTF"), 1},
        {"wildcards in a folder's name are a name", folder, {"-b", "s*\\x.ktf"},
         "Error: could not open file 'S*\\X.KTF'.", 1},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

} // namespace info

struct RootCase {
    const char *path;
    std::size_t root;
    const char *directory;
};

TEST(FileNames, DrivesAndNetworkNames) {
    const RootCase cases[] = {
        {"C:TILES.KTF", 2, "C:"},
        {"c:\\sub\\*.ktf", 3, "c:\\sub\\"},
        {"C:/sub/a", 3, "C:/sub/"},
        {"\\\\server\\share\\sub\\a.ktf", 15, "\\\\server\\share\\sub\\"},
        {"\\\\server\\share", 14, "\\\\server\\share"},
        {"\\sub\\a", 1, "\\sub\\"},
        {"1:a", 0, ""},
        {"sub\\a", 0, "sub\\"},
        {"\\\\?\\C:\\sub\\a", 7, "\\\\?\\C:\\sub\\"},
        {"\\\\?\\UNC\\server\\share\\a", 21, "\\\\?\\UNC\\server\\share\\"},
        {"\\\\.\\pipe\\a", 9, "\\\\.\\pipe\\"},
    };
    for (const RootCase &c : cases) {
        EXPECT_EQ(rootLength(c.path), c.root) << c.path;
        std::string directory, name;
        splitPath(c.path, directory, name);
        EXPECT_EQ(directory, c.directory) << c.path;
    }
    for (const char *argument : {"/h", "/x", "/sub/a.ktf", "-", "/"})
        EXPECT_TRUE(isSwitch(argument)) << argument;
    for (const char *argument : {"", "a", "sub\\a", "C:/a"})
        EXPECT_FALSE(isSwitch(argument)) << argument;
}

struct WildcardCase {
    const char *pattern;
    const char *name;
    bool matches;
};

// Letters beyond ASCII match ignoring case as the system's names do: each
// UTF-16 unit through the system's own table, with no regard to language.
TEST(FileNames, PatternsIgnoreCaseAsTheSystemDoes) {
    const WildcardCase cases[] = {
        {"é*", "É1.ktf", true},        {"É*", "é1.KTF", true},       {"é*", "e1.ktf", false},
        {"ΔΟΚΙΜΉ", "δοκιμή", true},    {"Σ*", "σ.ktf", true},        {"?ILE.KTF", "τile.ktf", true},
        {"?ILE.KTF", "😀ile.ktf", true}, {"??ILE.KTF", "😀ile.ktf", false}, {"*Ω", "ωωω", true},
        {"I*", "ı.ktf", false},        {"SS*", "ß.ktf", false},      {"𐐀*", "𐐨.ktf", false},
    };
    for (const WildcardCase &c : cases)
        EXPECT_EQ(matchWildcard(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
    EXPECT_TRUE(equalIgnoringCase("Δοκιμή.ktf", "ΔΟΚΙΜΉ.KTF"));
    EXPECT_FALSE(equalIgnoringCase("Δοκιμή.ktf", "ΔΟΚΙΜΗ.KTF"));
    EXPECT_TRUE(lessIgnoringCase("Έ.ktf", "έ.ktf"));
}

struct SystemPathCase {
    std::string path;
    std::wstring form;
};

// What the programs hand the wide API: the absolute form, resolved as the
// system resolves it but for the last dots and spaces of names and the
// names of devices, always in the long form, in which the system takes
// every name as it stands; the system's own forms as they are; nothing
// for a name that no file of Windows holds.
TEST(FileNames, PathsForTheSystem) {
    TempDir dir;
    wchar_t before[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, before), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(wide(dir.path).c_str()));
    const std::wstring here = L"\\\\?\\" + wide(dir.path);
    const std::wstring root = L"\\\\?\\" + wide(driveOf(dir));
    const std::string x300(300, 'x');
    const SystemPathCase cases[] = {
        {"t.ktf", here + L"\\t.ktf"},
        {"sub/../τ.ktf", here + L"\\\u03c4.ktf"},
        {".\\sub\\\\t", here + L"\\sub\\t"},
        {lowerDriveOf(dir) + "t.ktf", here + L"\\t.ktf"},
        {lowerDriveOf(dir), here},
        {"\\sub\\t", root + L"\\sub\\t"},
        {"C:/a/./b/../😀.ktf", L"\\\\?\\C:\\a\\\U0001F600.ktf"},
        {"c:\\", L"\\\\?\\C:\\"},
        {"C:\\..\\..\\t", L"\\\\?\\C:\\t"},
        {"C:\\a\\..\\" + x300, L"\\\\?\\C:\\" + wide(x300)},
        {"dot.ktf.", here + L"\\dot.ktf."},
        {"sp.ktf ", here + L"\\sp.ktf "},
        {"aux.ktf", here + L"\\aux.ktf"},
        {"CON", here + L"\\CON"},
        {"sub\\com1.ktf", here + L"\\sub\\com1.ktf"},
        {"\\\\server\\share\\a\\..\\b", L"\\\\?\\UNC\\server\\share\\b"},
        {"\\\\server\\share\\..\\b.", L"\\\\?\\UNC\\server\\share\\b."},
        {"//server/share", L"\\\\?\\UNC\\server\\share\\"},
        {"\\\\server\\\\share\\a", L"\\\\?\\UNC\\server\\share\\a"},
        {"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
        {"\\\\.\\pipe\\p", L"\\\\.\\pipe\\p"},
        // A lone surrogate of a name in its three-byte form; a byte that
        // begins no character.
        {"C:\\a\xED\xA0\x80", std::wstring(L"\\\\?\\C:\\a") + static_cast<wchar_t>(0xD800)},
        {"C:\\a\xFF", L"\\\\?\\C:\\a\uFFFD"},
        // Names that no file holds: a stream, wildcards, what a shell
        // would redirect, a control character; a share without its name.
        {"t.ktf:s", L""},
        {"*.ktf", L""},
        {"C:\\a?", L""},
        {"a<b", L""},
        {"a|b", L""},
        {"a\"b", L""},
        {"a\x01", L""},
        {"\\\\server", L""},
    };
    for (const SystemPathCase &c : cases)
        EXPECT_EQ(utf8(win32Path(c.path)), utf8(c.form)) << c.path;
    SetCurrentDirectoryW(before);
}

TEST(FileNames, FindsFilesAsSpelledOnDisk) {
    TempDir dir;
    makeDirectory(dir.at("Sub"));
    makeDirectory(dir.at("Sub/folder.ktf"));
    lay(dir, {{"Sub/Tiles.KTF", "x"}, {"Sub/other.ktf", "y"}, {"Sub/.dot.ktf", "d"}, {"Sub/hidden.ktf", "h"},
              {"Sub/locked.ktf", "l"}});
    setAttributes(dir.at("Sub/hidden.ktf"), FILE_ATTRIBUTE_HIDDEN);
    setAttributes(dir.at("Sub/locked.ktf"), FILE_ATTRIBUTE_READONLY);

    std::string found;
    ASSERT_TRUE(findDirectory(dir.path + "\\SUB\\", found));
    EXPECT_TRUE(equalIgnoringCase(found, dir.path + "\\Sub\\")) << found;
    EXPECT_FALSE(findDirectory(dir.path + "\\sub\\missing\\", found));
    ASSERT_TRUE(findDirectory(dir.path + "/sub/", found));
    EXPECT_EQ(findPlainFiles(found, "*.KTF"), (std::vector<std::string>{"locked.ktf", "other.ktf", "Tiles.KTF"}));
    EXPECT_EQ(findPlainFiles(found, "TILES.ktf"), (std::vector<std::string>{"Tiles.KTF"}));
    EXPECT_EQ(findPlainFiles(found, "hidden.ktf"), std::vector<std::string>{});
    EXPECT_EQ(findPlainFiles(found, "folder.ktf"), std::vector<std::string>{});
    EXPECT_EQ(findPlainFiles(found, ".dot.ktf"), std::vector<std::string>{});
}

// Both programs on a network name, \\server\share, and on a long path
// there, which the system takes as \\?\UNC\server\share.
TEST(NetworkNames, BothProgramsReachAShare) {
    NetworkFolder share;
    if (share.name.empty())
        GTEST_SKIP() << "no network share to be had here";
    const std::string a = ktf({ktfcomp_cases::Prod, obj(255, 7, "dead")});
    const std::string aC = ktf({ktfcomp_cases::Prod});
    putLong(share.folder + L"\\t.ktf", a);
    putLong(share.folder + L"\\s.ktf", ktfinfo_cases::Sample);
    const std::string folder = deepFolder(share.name, share.folder, 300);
    ASSERT_FALSE(folder.empty());
    const std::wstring deep = share.folder + L"\\" + wide(folder);
    putLong(deep + L"\\t.ktf", a);
    TempDir dir;

    RunResult run = runProgram(KTFINFO_PATH, {"-b", share.name + "\\s"}, dir.path);
    EXPECT_EQ(run.output, consoleText(ktfinfo_cases::Banner + ktfinfo_cases::basicOf(upperCase(share.name) + "\\S.KTF")));
    EXPECT_EQ(run.status, 0);

    run = runProgram(KTFCOMP_PATH, {share.name + "\\t"}, dir.path);
    EXPECT_EQ(run.output, consoleText(ktfcomp_cases::Banner));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(filesOf(share.folder), (Files{{"s.ktf", ktfinfo_cases::Sample}, {"t.BAK", a}, {"t.ktf", aC}}));

    run = runProgram(KTFCOMP_PATH, {share.name + "\\" + folder + "\\*"}, dir.path);
    EXPECT_EQ(run.output, consoleText(ktfcomp_cases::Banner));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(filesOf(deep), (Files{{"t.BAK", a}, {"t.ktf", aC}}));
}

// A fresh folder whose files are laid and read in the long form, so that
// every name is the file's own, a last dot or space and a device's name
// included; removed the same way.
struct ExactFolder {
    TempDir dir;
    std::wstring whole = longForm(dir.path);
    ExactFolder() = default;
    ~ExactFolder() { removeTree(whole); }
    // `name` in it, '/' separating folders.
    std::wstring at(const std::string &name) const {
        std::wstring path = whole + L"\\" + wide(name);
        for (wchar_t &c : path)
            if (c == L'/')
                c = L'\\';
        return path;
    }
    ExactFolder(const ExactFolder &) = delete;
    ExactFolder &operator=(const ExactFolder &) = delete;
};

struct ExactNameCase {
    const char *name;
    Files before;
    const char *program;
    std::vector<std::string> arguments;
    std::string output; // after the banner
    int status;
    Files after; // as before where empty
};

// Names that the system's own resolution would take elsewhere: a last dot
// or space goes, and aux, con, nul, prn, com1 and lpt1 are devices. Each
// reaches the file of its name, as on other systems; a name that no file
// of Windows holds (one with a stream's ':') reaches none.
TEST(ExactNames, EachNameReachesItsOwnFile) {
    using ktfcomp_cases::Prod;
    const std::string A = ktf({Prod, obj(255, 7, "dead"), ktfcomp_cases::Tiles});
    const std::string AC = ktf({Prod, ktfcomp_cases::Tiles});
    const std::string B = ktf({obj(255, 1, ""), ktfcomp_cases::Export});
    const std::string BC = ktf({ktfcomp_cases::Export});
    const std::string Sample = ktfinfo_cases::Sample;
    const std::string Twin = ktf({obj(1, 1, producer("Twin", "2.0", "not the sample"))});
    auto basicOfTwin = [](const std::string &name) {
        return ktfinfo_cases::head(name) + "\n- Producer\n  Name    : Twin\n  Version : 2.0\n  Info    : not the sample\n";
    };
    const Files devices = {{"aux.ktf", A}, {"con.ktf", A}, {"nul.ktf", A}, {"prn.ktf", A}, {"com1.ktf", A},
                           {"lpt1.ktf", A}};
    const ExactNameCase cases[] = {
        {"a last dot", {{"dot.ktf", Sample}, {"dot.ktf.", Twin}}, KTFINFO_PATH, {"-b", "dot.ktf."},
         basicOfTwin("DOT.KTF."), 0, {}},
        {"its twin without the dot", {{"dot.ktf", Sample}, {"dot.ktf.", Twin}}, KTFINFO_PATH, {"-b", "dot.ktf"},
         ktfinfo_cases::basicOf("DOT.KTF"), 0, {}},
        {"a last space", {{"sp.ktf", Sample}, {"sp.ktf ", Twin}}, KTFINFO_PATH, {"-b", "sp.ktf "},
         basicOfTwin("SP.KTF "), 0, {}},
        {"a last dot with no twin", {{"only.ktf.", Sample}}, KTFINFO_PATH, {"-b", "only.ktf."},
         ktfinfo_cases::basicOf("ONLY.KTF."), 0, {}},
        {"a last dot that names nothing", {{"none.ktf", Sample}}, KTFINFO_PATH, {"-b", "none.ktf."},
         "Error: could not open file 'NONE.KTF.'.", 1, {}},
        {"aux", {{"aux.ktf", Sample}}, KTFINFO_PATH, {"aux"}, ktfinfo_cases::summaryOf("AUX.KTF"), 0, {}},
        {"con", {{"con.ktf", Sample}}, KTFINFO_PATH, {"-l", "con.ktf"}, ktfinfo_cases::listOf("CON.KTF"), 0, {}},
        {"com1", {{"COM1.ktf", Sample}}, KTFINFO_PATH, {"-b", "com1"}, ktfinfo_cases::basicOf("COM1.KTF"), 0, {}},
        {"nul in a folder", {{"sub/", ""}, {"sub/nul.ktf", Sample}}, KTFINFO_PATH, {"-b", "sub\\nul"},
         ktfinfo_cases::basicOf("SUB\\NUL.KTF"), 0, {}},
        {"a stream's name", {{"t.ktf", Sample}}, KTFINFO_PATH, {"-b", "t.ktf:s"},
         "Error: could not open file 'T.KTF:S'.", 1, {}},
        {"ktfcomp on a last dot", {{"dot.ktf", A}, {"dot.ktf.", B}}, KTFCOMP_PATH, {"dot.ktf."}, "", 0,
         {{"dot.ktf", A}, {"dot.ktf.", BC}, {"dot.ktf.BAK", B}}},
        {"ktfcomp on *.* meets each once", {{"dot.ktf", A}, {"dot.ktf.", B}}, KTFCOMP_PATH, {"*.*"}, "", 0,
         {{"dot.BAK", A}, {"dot.ktf", AC}, {"dot.ktf.", BC}, {"dot.ktf.BAK", B}}},
        {"ktfcomp on a last dot with no twin", {{"only.ktf.", A}}, KTFCOMP_PATH, {"only.ktf."}, "", 0,
         {{"only.ktf.", AC}, {"only.ktf.BAK", A}}},
        {"ktfcomp on a last space, whose backup its twin has taken", {{"sp.ktf", A}, {"sp.ktf ", B}}, KTFCOMP_PATH,
         {"*.*"}, "Error: cound not backup sp.ktf .", 255, {{"sp.BAK", A}, {"sp.ktf", AC}, {"sp.ktf ", B}}},
        {"ktfcomp on devices' names", devices, KTFCOMP_PATH, {"*.ktf"}, "", 0,
         {{"aux.BAK", A}, {"aux.ktf", AC}, {"con.BAK", A}, {"con.ktf", AC}, {"nul.BAK", A}, {"nul.ktf", AC},
          {"prn.BAK", A}, {"prn.ktf", AC}, {"com1.BAK", A}, {"com1.ktf", AC}, {"lpt1.BAK", A}, {"lpt1.ktf", AC}}},
        {"ktfcomp on a stream's name", {{"t.ktf", A}}, KTFCOMP_PATH, {"t.ktf:x"}, "Error: could not find file(s).",
         1, {}},
    };
    for (const ExactNameCase &c : cases) {
        SCOPED_TRACE(c.name);
        ExactFolder folder;
        Files top; // what the folder itself holds, not its folders
        for (const auto &file : c.before) {
            if (file.first.back() == '/')
                ASSERT_TRUE(CreateDirectoryW(folder.at(file.first).c_str(), nullptr));
            else
                putLong(folder.at(file.first), file.second);
            if (file.first.find('/') == std::string::npos)
                top.insert(file);
        }
        const bool compactor = std::string(c.program) == KTFCOMP_PATH;
        const RunResult run = runProgram(c.program, c.arguments, folder.dir.path);
        EXPECT_EQ(run.output, consoleText((compactor ? ktfcomp_cases::Banner : ktfinfo_cases::Banner) + c.output));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(filesOf(folder.whole), c.after.empty() ? top : c.after);
    }
}

// The same names past the classic length and on a network name.
TEST(ExactNames, InLongPathsAndOnShares) {
    const std::string A = ktf({ktfcomp_cases::Prod, obj(255, 7, "dead")});
    const std::string AC = ktf({ktfcomp_cases::Prod});
    DeepFolder deep(300);
    ASSERT_FALSE(deep.folder.empty());
    putLong(deep.whole + L"\\t.ktf", ktfinfo_cases::Sample);
    putLong(deep.whole + L"\\t.ktf.", A);
    putLong(deep.whole + L"\\aux.ktf", ktfinfo_cases::Sample);
    RunResult run = runProgram(KTFCOMP_PATH, {deep.folder + "\\t.ktf."}, deep.dir.path);
    EXPECT_EQ(run.output, consoleText(ktfcomp_cases::Banner));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(filesOf(deep.whole), (Files{{"aux.ktf", ktfinfo_cases::Sample},
                                          {"t.ktf", ktfinfo_cases::Sample},
                                          {"t.ktf.", AC},
                                          {"t.ktf.BAK", A}}));
    run = runProgram(KTFINFO_PATH, {"-b", deep.full + "\\aux"}, deep.dir.path);
    EXPECT_EQ(run.output, consoleText(ktfinfo_cases::Banner + ktfinfo_cases::basicOf(upperCase(deep.full) + "\\AUX.KTF")));
    EXPECT_EQ(run.status, 0);

    NetworkFolder share;
    if (share.name.empty())
        GTEST_SKIP() << "no network share to be had here";
    putLong(share.folder + L"\\con.ktf", ktfinfo_cases::Sample);
    putLong(share.folder + L"\\t.ktf.", A);
    TempDir dir;
    run = runProgram(KTFINFO_PATH, {"-b", share.name + "\\con"}, dir.path);
    EXPECT_EQ(run.output, consoleText(ktfinfo_cases::Banner + ktfinfo_cases::basicOf(upperCase(share.name) + "\\CON.KTF")));
    EXPECT_EQ(run.status, 0);
    run = runProgram(KTFCOMP_PATH, {share.name + "\\t.ktf."}, dir.path);
    EXPECT_EQ(run.output, consoleText(ktfcomp_cases::Banner));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(filesOf(share.folder), (Files{{"con.ktf", ktfinfo_cases::Sample}, {"t.ktf.", AC}, {"t.ktf.BAK", A}}));
}

// The screen of a console, row by row without the blanks at their ends,
// as UTF-8.
std::string screenText(HANDLE screen) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info))
        return "(no screen)";
    std::string text;
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD got = 0;
        if (!ReadConsoleOutputCharacterW(screen, &row[0], static_cast<DWORD>(row.size()), COORD{0, y}, &got))
            return "(unreadable screen)";
        std::wstring line = row.substr(0, got);
        line.erase(line.find_last_not_of(L' ') + 1);
        text += utf8(line) + "\n";
    }
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
}

// Where standard output is a console the programs show names as the
// characters they are. A console is at hand when the tests run on a
// terminal; ctest gives this case one (tests/onconsole.sh).
TEST(Console, NamesShowAsTheirCharacters) {
    const HANDLE probe = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    const bool console = probe != INVALID_HANDLE_VALUE && GetConsoleMode(probe, &mode);
    if (probe != INVALID_HANDLE_VALUE)
        CloseHandle(probe);
    if (!console)
        GTEST_SKIP() << "no console to write to";

    TempDir dir;
    // UTF-8 as it is; DOS text in code page 437, whatever the console's
    // code page (866, where 0x82 would be another letter, for the second
    // case); control characters as '?'.
    const std::string ownText = ktf({obj(1, 1, producer("caf\xC3\xA9", "Caf\x82", "\x1b[31m \x82 x"))});
    lay(dir, {{"😀τ.ktf", ownText}, {"Ωmega.ktf", "not an object file"}, {"Σ.ktf", "not one either"}});
    struct ConsoleCase {
        const char *program;
        std::vector<std::string> arguments;
        std::string screen;
        int status;
        UINT codePage = 0; // the console's output code page for the case, or as it is
    };
    const std::string dosText = ktfinfo_cases::Banner + ktfinfo_cases::head("😀τ.KTF") +
                                "\n- Producer\n  Name    : café\n  Version : Café\n  Info    : ?[31m é x";
    const ConsoleCase cases[] = {
        {KTFINFO_PATH, {"-b", "😀τ"}, dosText, 0},
        {KTFINFO_PATH, {"-b", "😀τ"}, dosText, 0, 866},
        {KTFINFO_PATH, {"-j", "σ"},
         // The console is 80 columns wide: the entry's line wraps there.
         "[\n{\"name\":\"σ.KTF\",\"path\":\"Σ.ktf\",\"error\":\"Error: 'σ.KTF' is not a KTF file.\",\"reas\n"
         "on\":\"not a KTF file\"}\n]",
         1},
        {KTFCOMP_PATH, {"ω*"}, ktfcomp_cases::Banner + "Error: Ωmega.ktf is not a KTF file.", 1},
    };
    SECURITY_ATTRIBUTES inherit = {};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    for (const ConsoleCase &c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const UINT before = GetConsoleOutputCP();
        if (c.codePage != 0 && !SetConsoleOutputCP(c.codePage))
            GTEST_SKIP() << "the console takes no code page " << c.codePage;
        const HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                        &inherit, CONSOLE_TEXTMODE_BUFFER, nullptr);
        ASSERT_NE(screen, INVALID_HANDLE_VALUE);
        RunOptions options;
        options.console = reinterpret_cast<std::intptr_t>(screen);
        const RunResult run = runProgram(c.program, c.arguments, dir.path, options);
        SetConsoleOutputCP(before);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(screenText(screen), c.screen.substr(0, c.screen.find_last_not_of('\n') + 1));
        CloseHandle(screen);
    }
}

} // namespace
