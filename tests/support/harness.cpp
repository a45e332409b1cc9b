// SPDX-License-Identifier: MIT
// Temporary folders and file snapshots for the end-to-end tests.
#include "tests/support/harness.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

// Paths are UTF-8 text here, as in the programs, on every system.
namespace {
// Gives tests a folder of their own, fills it with files and folders, reads the result back as a
// map from names to bytes, and makes the command words that start a program. Paths travel as UTF-8
// strings and become filesystem paths only at each call, through this conversion. Where an
// emulator is configured, its words come first and the program is run from a copy that other users
// can read.
fs::path pathOf(const std::string &path) { return fs::u8path(path); }
} // namespace

TempDir::TempDir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / ("ktftest-" + std::to_string(random()));
        std::error_code error;
        // False also when the name is already taken, so a folder is accepted only if this call
        // made it; otherwise another random name is tried.
        if (fs::create_directory(candidate, error)) {
            path = candidate.u8string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // Errors go into this variable because a destructor must not throw. The first one ends the
    // walk below, but the removal is still tried.
    std::error_code error;
    // Restore rights a test took away, so that everything can go.
    for (auto it = fs::recursive_directory_iterator(pathOf(path), error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(pathOf(path), error);
}

// `name` should be relative: joining an absolute path would give that path itself, outside the
// folder.
std::string TempDir::at(const std::string &name) const { return (pathOf(path) / pathOf(name)).u8string(); }

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(pathOf(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, so that a failure to flush the last bytes is seen as well as a
    // failed open or write.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string &path) {
    std::ifstream in(pathOf(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void makeDirectory(const std::string &path) { fs::create_directories(pathOf(path)); }

void writeSparseFile(const std::string &path, const std::vector<std::pair<std::uint64_t, std::string>> &pieces) {
    // The file must exist first, since opening for both reading and writing creates none; that
    // mode also keeps the file from being truncated.
    writeFile(path, "");
    makeSparse(path);
    std::fstream out(pathOf(path), std::ios::binary | std::ios::in | std::ios::out);
    for (const auto &piece : pieces) {
        // Seeking past the end leaves a gap that reads as zeros: "KTM0" at 0 and one byte at 1000
        // make a file of 1001 bytes.
        out.seekp(static_cast<std::streamoff>(piece.first));
        out.write(piece.second.data(), static_cast<std::streamsize>(piece.second.size()));
    }
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A name ending in '/' is a folder. It must come before the files inside it, because writeFile
// creates no folders.
void lay(const TempDir &dir, const Files &files) {
    for (const auto &file : files) {
        if (!file.first.empty() && file.first.back() == '/')
            makeDirectory(dir.at(file.first));
        else
            writeFile(dir.at(file.first), file.second);
    }
}

// Drops the folder entries, which snapshot never reports, so that what was laid can be compared
// with what is found.
Files filesOnly(const Files &files) {
    Files only;
    for (const auto &file : files)
        if (file.first.empty() || file.first.back() != '/')
            only.insert(file);
    return only;
}

std::string namesAndSizes(const Files &files) {
    std::string text;
    for (const auto &file : files)
        text += " " + file.first + ":" + std::to_string(file.second.size());
    return text;
}

// Names are relative to `root` with '/' between their parts on every system; an empty folder
// leaves no trace in the result.
std::map<std::string, std::string> snapshot(const std::string &root) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(pathOf(root)))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), pathOf(root)).generic_u8string()] = readFile(entry.path().u8string());
    return files;
}

const std::vector<std::string> &emulator() {
#ifdef KTF_EMULATOR
    static const std::vector<std::string> words{KTF_EMULATOR};
#else
    static const std::vector<std::string> words;
#endif
    return words;
}

namespace {

// Copies of the programs that every user may read. The system starts a
// program for another user (setpriv) along a path that user need not be
// able to search, but an emulator opens it as that user: the build folder
// may lie in a folder that only its owner may enter.
struct SharedPrograms {
    std::unique_ptr<TempDir> folder;
    std::map<std::string, std::string> copies;
    const std::string &copyOf(const std::string &program) {
        const auto known = copies.find(program);
        if (known != copies.end())
            return known->second;
        if (!folder) {
            folder.reset(new TempDir);
            fs::permissions(pathOf(folder->path), fs::perms::owner_all | fs::perms::group_read |
                                                      fs::perms::group_exec | fs::perms::others_read |
                                                      fs::perms::others_exec);
        }
        const std::string copy = folder->at(pathOf(program).filename().u8string());
        fs::copy_file(pathOf(program), pathOf(copy), fs::copy_options::overwrite_existing);
        // The returned reference stays good as more programs are added, since a map does not move
        // its elements.
        return copies[program] = copy;
    }
};

} // namespace

std::vector<std::string> programWords(const std::string &program) {
    // Kept for the whole run, so each program is copied once; the folder of copies goes when the
    // statics are destroyed at exit.
    static SharedPrograms shared;
    std::vector<std::string> words = emulator();
    words.push_back(words.empty() ? program : shared.copyOf(program));
    return words;
}

// Each word is quoted on its own, so blanks in a path do not split it: "/my build/ktfinfo" without
// an emulator gives '/my build/ktfinfo'.
std::string shellWords(const std::string &program) {
    std::string command;
    for (const std::string &word : programWords(program))
        command += (command.empty() ? "'" : " '") + word + "'";
    return command;
}
