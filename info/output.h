// Everything ktfinfo prints goes through here: one fixed buffer, handed to
// standard output in large blocks, so that a listing of a million objects
// costs a few hundred writes and no memory that grows with the file.
#ifndef KTF_OUTPUT_H
#define KTF_OUTPUT_H

#include <cstddef>
#include <cstdint>

// Where full buffers go; returns false when the bytes could not be written.
using OutputSink = bool (*)(const char *data, std::size_t count);

// Standard output, the default sink.
bool writeStandardOutput(const char *data, std::size_t count);

// Sends what follows to `sink` (the buffer is handed to the old sink first)
// and forgets earlier failures.
void setOutputSink(OutputSink sink);

// Raw bytes.
void putChars(const char *data, std::size_t count);
// A NUL-terminated text.
void putText(const char *text);
// A text field: its bytes up to the first NUL, and never past its `width`.
void putField(const char *field, std::size_t width);
// A text field, then blanks up to at least `columns` columns.
void putPadded(const char *field, std::size_t width, std::size_t columns);
// Decimal numbers right-aligned in `width` columns; a number wider than
// that is printed whole.
void putUnsigned(std::uint64_t value, std::size_t width = 0);
void putSigned(std::int64_t value, std::size_t width = 0);

// A number in decimal as a text field, for choosing between it and a text.
struct DecimalText {
    char digits[24];
    std::size_t length;
};
DecimalText decimalText(std::int64_t value);

// Hands the buffer to the sink; false when any write since the sink was set
// failed.
bool finishOutput();

#endif
