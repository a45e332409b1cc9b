// SPDX-License-Identifier: MIT
// The matches of ktfcomp runs in the tests: a match's names and the bytes
// that may lie under them, the folders of matches that the suites share,
// and the one rule of the states that a run may leave a match in.
#ifndef KTF_MATCHES_H
#define KTF_MATCHES_H

#include "tests/support/harness.h"

#include <string>
#include <vector>

// A match of a run and the bytes that may lie under its two names.
struct Match {
    std::string name;   // t.ktf
    std::string backup; // t.BAK
    std::string original;
    std::string compacted;
    std::string older; // its older backup, or empty for none
};

// What a match's names hold.
enum class State {
    Untouched,   // its original, and its older backup or no backup
    Linked,      // its original, the original as backup too
    Compacted,   // its compaction, the original as backup
    Recompacted, // its compaction, the compaction as backup: compacted twice
    Damaged,     // anything else: a byte lost somewhere
};

const char *stateName(State state);
State stateOf(const Files &files, const Match &match);

// How a run ended for a match, as far as a test knows.
enum class Ending {
    Refused,  // refused, or never reached: the match as it was
    Stopped,  // stopped by the program itself (a failure that it met, a
              // request that it answered): its original or its compaction
    CutShort, // cut short anywhere (a call that failed, a kill, a power
              // cut): its original may be its backup too
    Done,     // compacted
};

// Whether a run that ended so may leave a match in `state`. `again`: the
// match may have been compacted before (by a run before, or by another
// at once), so that its compaction may be its backup.
bool allowed(State state, Ending ending, bool again = false);

// What a folder may hold after a run.
struct Expected {
    std::vector<Ending> endings;   // one for each match
    bool temporaryAllowed = false; // a left-over temporary file: after a kill, say
    bool again = false;
};

// Empty when every match is in a state allowed after its ending, the
// `others` are as they were and nothing else is there; else what is wrong.
std::string wrongIn(const Files &files, const std::vector<Match> &matches, const Expected &expected,
                    const Files &others = {});
// The same for one match.
std::string wrongIn(const Files &files, const Match &match, const Expected &expected, const Files &others = {});

// The same ending for every match.
Expected everyMatch(const std::vector<Match> &matches, Ending ending, bool again = false);

// A temporary file of a run's, by its name.
bool isTemporary(const std::string &name);

// `stem`.ktf, with `stem`.BAK as its backup name.
Match matchNamed(const std::string &stem, const std::string &original, const std::string &compacted,
                 const std::string &older = "");

// `count` matches, m000.ktf on, each of its own bytes, with deleted objects
// before, between and after its live ones; those whose number is 3 modulo
// `olderEvery` (every tenth from m003 on, by default) have an older
// backup. Their compactions differ in size up to the 50th.
std::vector<Match> manyMatches(unsigned count, unsigned olderEvery = 10);

// t.ktf, too large to be compacted in an instant: `objects` small objects,
// a third of them deleted, around one large payload that the system copies
// itself.
Match largeMatch(unsigned objects, std::size_t payload);

// The folder of the matches before a run: their originals and older
// backups.
Files folderBefore(const std::vector<Match> &matches);
// The same folder once every match is compacted, its original as backup.
Files folderAfter(const std::vector<Match> &matches);

#endif
