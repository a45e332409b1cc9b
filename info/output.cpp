// SPDX-License-Identifier: MIT
// The output buffer of ktfinfo and its number and text formats.
#include "output.h"

#include "filenames.h"
#include "platform.h"

#include <cstring>

namespace {

constexpr std::size_t OutputBufferSize = 65536;

char Buffer[OutputBufferSize];
std::size_t Used = 0;
OutputSink Sink = writeStandardOutput;
bool Failed = false;
bool Masking = false;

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

void showControlCharactersAsQuestionMarks(bool on) { Masking = on; }

namespace {

void putFieldBytes(const char *field, std::size_t length) {
    if (!Masking) {
        putChars(field, length);
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char c = field[i];
        const char shown = isControlCharacter(c) ? '?' : c;
        putChars(&shown, 1);
    }
}

} // namespace

void putField(const char *field, std::size_t width) {
    const void *nul = std::memchr(field, '\0', width);
    putFieldBytes(field, nul == nullptr ? width : static_cast<std::size_t>(static_cast<const char *>(nul) - field));
}

void putPadded(const char *field, std::size_t width, std::size_t columns) {
    const void *nul = std::memchr(field, '\0', width);
    const std::size_t length =
        nul == nullptr ? width : static_cast<std::size_t>(static_cast<const char *>(nul) - field);
    putFieldBytes(field, length);
    if (columns > length)
        putBlanks(columns - length);
}

void putUnsigned(std::uint64_t value, std::size_t width) {
    commitOutput(formatUnsigned(reserveOutput(20 + width), value, width));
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

char *reserveOutput(std::size_t count) { return reserve(count); }

void commitOutput(const char *end) { Used = static_cast<std::size_t>(end - Buffer); }

bool finishOutput() {
    drain();
    return !Failed;
}
