// SPDX-License-Identifier: MIT
// Everything ktfinfo prints goes through here: one fixed buffer, handed to
// standard output in large blocks, so that a listing of a million objects
// costs a few hundred writes and no memory that grows with the file.
#ifndef KTF_OUTPUT_H
#define KTF_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Where full buffers go; returns false when the bytes could not be written.
using OutputSink = bool (*)(const char *data, std::size_t count);

// Standard output, the default sink.
bool writeStandardOutput(const char *data, std::size_t count);

// Sends what follows to `sink` (the buffer is handed to the old sink first)
// and forgets earlier failures.
void setOutputSink(OutputSink sink);

// From here on text fields show each control character (0x01 to 0x1F and
// 0x7F) as '?': for a terminal, on which they would act instead of showing.
void showControlCharactersAsQuestionMarks(bool on);

// Raw bytes.
void putChars(const char *data, std::size_t count);
// A NUL-terminated text.
void putText(const char *text);
// A text field: its bytes up to the first NUL, and never past its `width`.
void putField(const char *field, std::size_t width);
// A text field, then blanks up to at least `columns` columns.
void putPadded(const char *field, std::size_t width, std::size_t columns);
// Decimal numbers right-aligned in `width` columns (at most 4000); a
// number wider than that is printed whole.
void putUnsigned(std::uint64_t value, std::size_t width = 0);
void putSigned(std::int64_t value, std::size_t width = 0);

// A number in decimal as a text field, for choosing between it and a text.
struct DecimalText {
    char digits[24];
    std::size_t length;
};
DecimalText decimalText(std::int64_t value);

// Writing in place, for output that is printed in bulk: room for `count`
// bytes (at most 4096) at the end of the buffer, then the end of what was
// written there.
char *reserveOutput(std::size_t count);
void commitOutput(const char *end);

// "00" to "99", for writing two digits at a time.
inline constexpr char DigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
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

inline constexpr std::uint32_t PowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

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

// Hands the buffer to the sink; false when any write since the sink was set
// failed.
bool finishOutput();

#endif
