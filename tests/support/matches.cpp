// SPDX-License-Identifier: MIT
// The matches of ktfcomp runs in the tests, and the rule of their states.
#include "tests/support/matches.h"

#include "tests/support/fixture.h"

#include <set>

// Judges the folder that a run left behind, and builds the folders that runs start from. stateOf
// classes a match by comparing whole file contents, allowed sets that state against the ending the
// test expects, and wrongIn joins every breach into one text, so an empty text means success. The
// builders further down put together an original and its compaction from the same objects, which
// gives stateOf both sides to compare with.
const char *stateName(State state) {
    switch (state) {
    case State::Untouched:
        return "untouched";
    case State::Linked:
        return "backed up";
    case State::Compacted:
        return "compacted";
    case State::Recompacted:
        return "compacted twice";
    case State::Damaged:
        break;
    }
    return "damaged";
}

// The order of the tests decides. Untouched comes first, so an original beside an older backup
// with the same bytes is not taken for Linked. A match's original and compaction must differ, or a
// finished run would read as Linked.
State stateOf(const Files &files, const Match &match) {
    const auto own = files.find(match.name);
    const auto bak = files.find(match.backup);
    if (own == files.end())
        return State::Damaged;
    const bool hasBak = bak != files.end();
    if (own->second == match.original && (match.older.empty() ? !hasBak : hasBak && bak->second == match.older))
        return State::Untouched;
    // With no backup left, either an older backup has vanished or the file no longer holds the
    // original and nothing else keeps it.
    if (!hasBak)
        return State::Damaged;
    // An older backup is only ever replaced by the original.
    if (own->second == match.original)
        return bak->second == match.original ? State::Linked : State::Damaged;
    if (own->second != match.compacted)
        return State::Damaged;
    if (bak->second == match.original)
        return State::Compacted;
    // An older backup with bytes of its own, still there beside a compaction, counts as Damaged:
    // the original is then under neither name.
    return bak->second == match.compacted ? State::Recompacted : State::Damaged;
}

// Stopped, for example, accepts Untouched and Compacted but not Linked, which only CutShort
// excuses. `again` matters for Recompacted alone.
bool allowed(State state, Ending ending, bool again) {
    switch (state) {
    case State::Untouched:
        return ending != Ending::Done;
    case State::Linked:
        return ending == Ending::CutShort;
    case State::Compacted:
        return ending != Ending::Refused;
    case State::Recompacted:
        return ending != Ending::Refused && again;
    case State::Damaged:
        break;
    }
    return false;
}

namespace {

const char *endingName(Ending ending) {
    switch (ending) {
    case Ending::Refused:
        return "a refusal";
    case Ending::Stopped:
        return "a stop";
    case Ending::CutShort:
        return "a run cut short";
    case Ending::Done:
        break;
    }
    return "a success";
}

} // namespace

namespace {

// The matches are neither copied nor their bytes: a match may be large.
std::string wrongInMatches(const Files &files, const Match *matches, std::size_t count, const Expected &expected,
                           const Files &others) {
    std::string wrong;
    std::set<std::string> known;
    for (std::size_t i = 0; i < count; ++i) {
        const Match &m = matches[i];
        // A match without an ending is held to Done, so the loop can finish; the differing count
        // is reported after it.
        const Ending ending = i < expected.endings.size() ? expected.endings[i] : Ending::Done;
        const State state = stateOf(files, m);
        if (!allowed(state, ending, expected.again))
            wrong += m.name + " is " + stateName(state) + " after " + endingName(ending) + "; ";
        known.insert(m.name);
        known.insert(m.backup);
    }
    if (expected.endings.size() != count)
        wrong += "an ending for each of the matches expected; ";
    // An entry of `others` that shares a name with a match is reported even when its bytes agree,
    // because the two expectations would overlap.
    for (const auto &file : others) {
        const auto found = files.find(file.first);
        if (known.count(file.first) != 0 || found == files.end() || found->second != file.second)
            wrong += file.first + " changed; ";
        // Recorded even when it changed, so that the last loop does not report the same file a
        // second time as unexpected.
        known.insert(file.first);
    }
    for (const auto &file : files)
        if (known.count(file.first) == 0 && (!isTemporary(file.first) || !expected.temporaryAllowed))
            wrong += "unexpected file " + file.first + "; ";
    return wrong;
}

} // namespace

std::string wrongIn(const Files &files, const std::vector<Match> &matches, const Expected &expected,
                    const Files &others) {
    return wrongInMatches(files, matches.data(), matches.size(), expected, others);
}

std::string wrongIn(const Files &files, const Match &match, const Expected &expected, const Files &others) {
    return wrongInMatches(files, &match, 1, expected, others);
}

// temporaryAllowed stays false here; a test that tolerates a left-over file sets it on the result.
Expected everyMatch(const std::vector<Match> &matches, Ending ending, bool again) {
    Expected expected;
    expected.endings.assign(matches.size(), ending);
    expected.again = again;
    return expected;
}

// Both ends of the name must fit: ".ktfcomp-12.tmp" passes, while "a.ktfcomp-12.tmp" fails because
// the prefix is looked for at position 0 only.
bool isTemporary(const std::string &name) {
    return name.rfind(".ktfcomp-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

Match matchNamed(const std::string &stem, const std::string &original, const std::string &compacted,
                 const std::string &older) {
    return {stem + ".ktf", stem + ".BAK", original, compacted, older};
}

std::vector<Match> manyMatches(unsigned count, unsigned olderEvery) {
    std::vector<Match> matches;
    for (unsigned n = 0; n < count; ++n) {
        // Dropping the leading 1 keeps the zeros: 7 gives 1007, then "007". Names stay unique for
        // up to 1000 matches, as 1000 would give "000" again.
        const std::string number = std::to_string(1000 + n).substr(1);
        // The second arguments of fill lie 1000 apart from object to object, so below 1000 matches
        // no two of them coincide.
        const std::string a = obj(2, 1, fill(64 + n % 50, n));
        const std::string b = obj(3, 3, fill(3000 + 11 * n, n + 2000));
        const std::string c = obj(5, 5, fill(n % 7, n + 4000));
        const std::string dead = obj(255, 2, fill(n % 17, n + 1000));
        // Taking 3 modulo `olderEvery` too makes small steps work: 2 picks the odd numbers and 1
        // picks every match. `olderEvery` must not be 0.
        matches.push_back(matchNamed("m" + number, ktf({dead, a, obj(255, 4, fill(200, n + 3000)), b, c, dead}),
                                     ktf({a, b, c}), n % olderEvery == 3 % olderEvery ? "an older backup of m" + number : ""));
    }
    return matches;
}

Match largeMatch(unsigned objects, std::size_t payload) {
    Match m = matchNamed("t", fileHeader(), fileHeader());
    for (unsigned i = 0; i < objects; ++i) {
        // With 10 objects, numbers 0, 3, 6 and 9 are the deleted ones and go into the original
        // only.
        const std::string object = obj(i % 3 == 0 ? 255 : 2, static_cast<std::uint16_t>(i), fill(i % 9, i));
        m.original += object;
        if (i % 3 != 0)
            m.compacted += object;
        // The payload follows the middle object, in both files, whether or not that object is
        // deleted. With no objects the loop never runs and there is no payload.
        if (i == objects / 2) {
            const std::string large = obj(3, 1, fill(payload, 7));
            m.original += large;
            m.compacted += large;
        }
    }
    return m;
}

Files folderBefore(const std::vector<Match> &matches) {
    Files files;
    for (const Match &m : matches) {
        files[m.name] = m.original;
        if (!m.older.empty())
            files[m.backup] = m.older;
    }
    return files;
}

// An older backup does not appear here, since the original has taken its name.
Files folderAfter(const std::vector<Match> &matches) {
    Files files;
    for (const Match &m : matches) {
        files[m.name] = m.compacted;
        files[m.backup] = m.original;
    }
    return files;
}
