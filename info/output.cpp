// The output buffer of ktfinfo and its number and text formats.
#include "output.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t OutputBufferSize = 65536;

char Buffer[OutputBufferSize];
std::size_t Used = 0;
OutputSink Sink = writeStandardOutput;
bool Failed = false;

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

// Writes the digits of `value` backwards from `end`; returns the first.
char *digitsBefore(char *end, std::uint64_t value) {
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

void putNumber(bool negative, std::uint64_t magnitude, std::size_t width) {
    char digits[24];
    char *end = digits + sizeof digits;
    char *start = digitsBefore(end, magnitude);
    if (negative)
        *--start = '-';
    const std::size_t length = static_cast<std::size_t>(end - start);
    if (width > length)
        putBlanks(width - length);
    putChars(start, length);
}

std::uint64_t magnitudeOf(std::int64_t value) {
    // Two's complement negation in unsigned arithmetic: right for INT64_MIN too.
    return value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
}

} // namespace

bool writeStandardOutput(const char *data, std::size_t count) {
    return std::fwrite(data, 1, count, stdout) == count && std::fflush(stdout) == 0;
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

void putField(const char *field, std::size_t width) {
    const void *nul = std::memchr(field, '\0', width);
    putChars(field, nul == nullptr ? width : static_cast<std::size_t>(static_cast<const char *>(nul) - field));
}

void putPadded(const char *field, std::size_t width, std::size_t columns) {
    const void *nul = std::memchr(field, '\0', width);
    const std::size_t length =
        nul == nullptr ? width : static_cast<std::size_t>(static_cast<const char *>(nul) - field);
    putChars(field, length);
    if (columns > length)
        putBlanks(columns - length);
}

void putUnsigned(std::uint64_t value, std::size_t width) { putNumber(false, value, width); }

void putSigned(std::int64_t value, std::size_t width) { putNumber(value < 0, magnitudeOf(value), width); }

DecimalText decimalText(std::int64_t value) {
    DecimalText text;
    char *end = text.digits + sizeof text.digits;
    char *start = digitsBefore(end, magnitudeOf(value));
    if (value < 0)
        *--start = '-';
    text.length = static_cast<std::size_t>(end - start);
    std::memmove(text.digits, start, text.length);
    return text;
}

bool finishOutput() {
    drain();
    return !Failed;
}
