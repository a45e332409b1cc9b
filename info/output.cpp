// SPDX-License-Identifier: MIT
// The output buffer of ktfinfo and its number and text formats. The rows
// of a report are written in place: a listing of a million objects should
// cost about what copying its text costs.
#include "info/output.h"

#include "info/dostext.h"
#include "names/filenames.h"
#include "objectfile/records.h"
#include "platform/platform.h"

#include <cstring>
#include <string>

namespace {

constexpr std::size_t OutputBufferSize = 65536;

char Buffer[OutputBufferSize];
std::size_t Used = 0;
OutputSink Sink = writeStandardOutput;
bool Failed = false;
bool ForTerminal = false;

void drain() {
    // After a failed write the rest is dropped: the run has failed already.
    if (Used > 0 && !Failed && !Sink(Buffer, Used))
        Failed = true;
    Used = 0;
}

// Room for `count` more bytes; `count` is at most the buffer's size.
char *reserve(std::size_t count) {
    if (count > OutputBufferSize - Used)
        drain();
    return Buffer + Used;
}

void putBlanks(std::size_t count) {
    while (count > 0) {
        const std::size_t n = count < 64 ? count : 64;
        std::memset(reserve(n), ' ', n);
        Used += n;
        count -= n;
    }
}

// "00" to "99", for writing two digits at a time.
constexpr char DigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                              "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                              "8081828384858687888990919293949596979899";

template <typename Unsigned> std::size_t decimalLength(Unsigned value) {
    std::size_t length = 1;
    while (value >= 100) {
        value = static_cast<Unsigned>(value / 100);
        length += 2;
    }
    return value >= 10 ? length + 1 : length;
}

// Writes the digits of `value` so that the last one lands before `end`.
template <typename Unsigned> inline void digitsBefore(char *end, Unsigned value) {
    while (value >= 100) {
        const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
        value = static_cast<Unsigned>(value / 100);
        end -= 2;
        end[0] = DigitPairs[pair];
        end[1] = DigitPairs[pair + 1];
    }
    if (value >= 10) {
        end[-2] = DigitPairs[value * 2];
        end[-1] = DigitPairs[value * 2 + 1];
    } else {
        end[-1] = static_cast<char>('0' + value);
    }
}

constexpr std::uint32_t PowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

template <typename Unsigned> inline char *formatDigits(char *at, Unsigned value, std::size_t width) {
    // The usual case, a number that fits a narrow field: blanks in one
    // store, then the digits from the right.
    if (width != 0 && width <= 8 && value < PowersOfTen[width]) {
        std::memcpy(at, "        ", 8);
        digitsBefore(at + width, value);
        return at + width;
    }
    const std::size_t length = decimalLength(value);
    if (width > length) {
        std::memset(at, ' ', width - length);
        at += width - length;
    }
    digitsBefore(at + length, value);
    return at + length;
}

// Writes `value` right-aligned in `width` columns at `at` (at most
// 20 + `width` bytes); returns the end.
inline char *formatUnsigned(char *at, std::uint64_t value, std::size_t width) {
    // 32-bit arithmetic is the cheaper, and nearly every number fits it.
    if (value <= UINT32_MAX)
        return formatDigits(at, static_cast<std::uint32_t>(value), width);
    return formatDigits(at, value, width);
}

// Copies a text whose length the compiler knows.
template <std::size_t N> inline char *putLiteralAt(char *at, const char (&text)[N]) {
    std::memcpy(at, text, N - 1);
    return at + N - 1;
}

// A text whose length the compiler knows, then `value` right-aligned in
// `width` columns.
template <std::size_t N>
inline char *putNumberAt(char *at, const char (&before)[N], std::uint64_t value, std::size_t width) {
    return formatUnsigned(putLiteralAt(at, before), value, width);
}

// The full report's label layout: two blanks, the label padded to
// LabelColumns, ": "; LabelSpace is what it takes beside the label.
constexpr std::size_t LabelColumns = 13;
constexpr std::size_t LabelSpace = LabelColumns + 4;

inline char *labelAt(char *at, const char *label, std::size_t length) {
    std::memcpy(at, "  ", 2);
    std::memcpy(at + 2, label, length);
    at += 2 + length;
    if (length < LabelColumns) {
        std::memset(at, ' ', LabelColumns - length);
        at += LabelColumns - length;
    }
    std::memcpy(at, ": ", 2);
    return at + 2;
}

// A new line of the full report with a label whose length the compiler
// knows.
template <std::size_t N> inline char *labelLineAt(char *at, const char (&label)[N]) {
    *at = '\n';
    return labelAt(at + 1, label, N - 1);
}

template <std::size_t N> inline char *numberLineAt(char *at, const char (&label)[N], std::uint64_t value) {
    return formatUnsigned(labelLineAt(at, label), value, 0);
}

// The most that one row of the table of objects, and the lines of one
// object, take.
constexpr std::size_t RowSpace = 128;
constexpr std::size_t ObjectLinesSpace = 256;

std::uint64_t magnitudeOf(std::int64_t value) {
    // Two's complement negation in unsigned arithmetic: right for INT64_MIN too.
    return value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
}

} // namespace

bool writeStandardOutput(const char *data, std::size_t count) {
    return putStandardOutput(data, count) && flushStandardOutput();
}

void setOutputSink(OutputSink sink) {
    drain();
    Sink = sink;
    Failed = false;
}

void putChars(const char *data, std::size_t count) {
    while (count > 0) {
        const std::size_t n = count < OutputBufferSize ? count : OutputBufferSize;
        std::memcpy(reserve(n), data, n);
        Used += n;
        data += n;
        count -= n;
    }
}

void putText(const char *text) { putChars(text, std::strlen(text)); }

void showTextForTerminal(bool on) { ForTerminal = on; }

namespace {

void putFieldBytes(const char *field, std::size_t length) {
    if (!ForTerminal) {
        putChars(field, length);
        return;
    }
    std::string shown = withoutControlCharacters(std::string(field, length));
    if (!isUtf8(shown.data(), shown.size())) {
        // DOS text is code page 437 on every console, as in the JSON report.
        std::string decoded;
        appendCodePage437(decoded, shown.data(), shown.size());
        shown.swap(decoded);
    }
    putChars(shown.data(), shown.size());
}

} // namespace

std::size_t fieldLength(const char *field, std::size_t width) {
    const void *nul = std::memchr(field, '\0', width);
    return nul == nullptr ? width : static_cast<std::size_t>(static_cast<const char *>(nul) - field);
}

void putField(const char *field, std::size_t width) { putFieldBytes(field, fieldLength(field, width)); }

void putLabel(const char *label) {
    const std::size_t length = std::strlen(label);
    Used = static_cast<std::size_t>(labelAt(reserve(length + LabelSpace), label, length) - Buffer);
}

void putUnsigned(std::uint64_t value, std::size_t width) {
    Used = static_cast<std::size_t>(formatUnsigned(reserve(20 + width), value, width) - Buffer);
}

void putSigned(std::int64_t value, std::size_t width) {
    if (value >= 0) {
        putUnsigned(static_cast<std::uint64_t>(value), width);
        return;
    }
    const std::uint64_t magnitude = magnitudeOf(value);
    const std::size_t length = decimalLength(magnitude) + 1;
    if (width > length)
        putBlanks(width - length);
    putChars("-", 1);
    putUnsigned(magnitude);
}

DecimalText decimalText(std::int64_t value) {
    DecimalText text;
    char *at = text.digits;
    if (value < 0)
        *at++ = '-';
    text.length = static_cast<std::size_t>(formatUnsigned(at, magnitudeOf(value), 0) - text.digits);
    return text;
}

void putObjectRow(std::uint64_t number, const TKTMObjectHeader &h, const ObjectType &type) {
    char *at = reserve(RowSpace);
    at = putNumberAt(at, " ", number, 5);
    at = putNumberAt(at, "  ", h.ObjectID, 5);
    at = putNumberAt(at, "  ", h.ID, 5);
    // The name left-aligned in 15 columns: its field whole, blanks for NULs.
    at = putLiteralAt(at, "  ");
    for (std::size_t k = 0; k < sizeof type.name; ++k)
        at[k] = type.name[k] != '\0' ? type.name[k] : ' ';
    at = putNumberAt(at + 15, "  ", h.Size, 8);
    *at++ = '\n';
    Used = static_cast<std::size_t>(at - Buffer);
}

void putObjectLines(std::uint64_t number, std::uint64_t offset, const TKTMObjectHeader &h,
                    const ObjectType &type) {
    char *at = reserve(ObjectLinesSpace);
    at = putNumberAt(at, "\n- Object ", number, 0);
    at = numberLineAt(at, "Offset", offset);
    at = numberLineAt(at, "ObjectID", h.ObjectID);
    at = numberLineAt(at, "ID", h.ID);
    // The name's field whole: the next text covers what follows the name.
    at = labelLineAt(at, "Type");
    std::memcpy(at, type.name, sizeof type.name);
    at = numberLineAt(at + type.nameLength, "Size", h.Size);
    *at++ = '\n';
    Used = static_cast<std::size_t>(at - Buffer);
}

void putJsonObjectHead(bool first, std::uint64_t offset, const TKTMObjectHeader &h, const ObjectType &type,
                       std::uint64_t held, bool close) {
    char *at = reserve(ObjectLinesSpace);
    // The separator in one store: ",\n" or, from its second byte, "\n".
    std::memcpy(at, ",\n", 2);
    at += first ? 1 : 2;
    if (first)
        at[-1] = '\n';
    at = putNumberAt(at, "{\"offset\":", offset, 0);
    at = putNumberAt(at, ",\"objectId\":", h.ObjectID, 0);
    at = putNumberAt(at, ",\"id\":", h.ID, 0);
    // The name's field whole: the next text covers what follows the name.
    at = putLiteralAt(at, ",\"type\":\"");
    std::memcpy(at, type.name, sizeof type.name);
    at = putNumberAt(at + type.nameLength, "\",\"size\":", h.Size, 0);
    at = putNumberAt(at, ",\"held\":", held, 0);
    *at = '}';
    at += close ? 1 : 0;
    Used = static_cast<std::size_t>(at - Buffer);
}

bool finishOutput() {
    drain();
    return !Failed;
}
