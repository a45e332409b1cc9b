// SPDX-License-Identifier: MIT
// Everything ktfinfo prints goes through here: one fixed buffer, handed to
// standard output in large blocks, so that a listing of a million objects
// costs a few hundred writes and no memory that grows with the file.
#ifndef KTF_OUTPUT_H
#define KTF_OUTPUT_H

#include <cstddef>
#include <cstdint>

struct ObjectType;
struct TKTMObjectHeader;

// Where full buffers go; returns false when the bytes could not be written.
using OutputSink = bool (*)(const char *data, std::size_t count);

// Standard output, the default sink.
bool writeStandardOutput(const char *data, std::size_t count);

// Sends what follows to `sink` (the buffer is handed to the old sink first)
// and forgets earlier failures.
void setOutputSink(OutputSink sink);

// From here on text fields are shown as a terminal should show them: each
// control character (0x01 to 0x1F and 0x7F) as '?', since it would act
// instead of showing, and a field that is not UTF-8 decoded from the DOS
// code page (437, or the console's), since a DOS program wrote it.
void showTextForTerminal(bool on);

// Raw bytes.
void putChars(const char *data, std::size_t count);
// A NUL-terminated text.
void putText(const char *text);
// The length of a text field: its bytes up to the first NUL, and never
// past its `width`.
std::size_t fieldLength(const char *field, std::size_t width);
// A text field: its bytes up to the first NUL, and never past its `width`.
void putField(const char *field, std::size_t width);
// The label that begins a line of the full report: two blanks, the label
// (one of the report's own, short) padded to 13 columns, ": ".
void putLabel(const char *label);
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

// The lines that the reports print for every object, written in place: a
// report on a million objects should cost about what copying its text
// costs. A row of the table of objects, " %5.i  %5.i  %5.i  %-15.s  %8.i\n"
// with the number of the object, its ObjectID, its ID, the name of its
// type and its Size:
void putObjectRow(std::uint64_t number, const TKTMObjectHeader &h, const ObjectType &type);
// The lines of an object in the full report: its number, offset, ObjectID,
// ID, type name and Size, each on a line of its own with its label, after
// a blank line.
void putObjectLines(std::uint64_t number, std::uint64_t offset, const TKTMObjectHeader &h, const ObjectType &type);

// An object of the JSON report, written in place after ",\n" (or "\n"
// for the first of a file): {"offset":N,"objectId":N,"id":N,"type":"NAME",
// "size":N,"held":N and then "}" when `close`, else nothing more.
void putJsonObjectHead(bool first, std::uint64_t offset, const TKTMObjectHeader &h, const ObjectType &type,
                       std::uint64_t held, bool close);

// Hands the buffer to the sink; false when any write since the sink was set
// failed.
bool finishOutput();

#endif
