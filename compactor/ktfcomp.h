// KTFCOMP: compacts object files. Each match of a name or pattern moves to
// its ".BAK" name and is written anew under its own name without its
// deleted objects.
#ifndef KTF_KTFCOMP_H
#define KTF_KTFCOMP_H

#include <string>

// A file as the program opens it and as its messages name it: the
// directory as the user typed it, upper-cased, and the name as on disk.
struct NamedFile {
    std::string path;
    std::string shown;
};

constexpr unsigned CopyChunkSize = 16384;

void ShowIntro();
void ShowHelp();

// Writes the compacted copy of InFileName under OutFileName: under a
// temporary name first, moved into place only when complete. 0 on success;
// 1 on any failure, with its message printed and nothing left behind.
int CompactKTFFile(const NamedFile &InFileName, const NamedFile &OutFileName);

#endif
