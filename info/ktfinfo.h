// SPDX-License-Identifier: MIT
// KTFINFO: reports on object files. main chooses a function from the
// command line, opens and checks each file, and runs one of the reports;
// each report reads what it needs from the open stream and prints through
// the output buffer (output.h). The reports change no file, keep nothing
// between calls and never end the program, so they run on any bytes.
#ifndef KTF_KTFINFO_H
#define KTF_KTFINFO_H

#include "info/output.h"
#include "objectfile/stream.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum FunctionType : std::uint16_t {
    Basic = 0,
    Summary = 1,
    List = 2,
    Full = 3,
    Help = 4,
    Error = 5,
    Json = 6,    // the full report as JSON
    Version = 7, // the program's name and version
};

// The file's name as the reports and messages show it: upper-cased, with
// the default extension when it had none.
extern std::string FileName;

void ShowIntro();
void ShowHelp();

void ShowHeader(InputStream &F);
void ShowProducer(InputStream &F);
FunctionType ShowBasic(InputStream &F);
FunctionType ShowSummary(InputStream &F);
FunctionType ShowObjectList(InputStream &F);
// Every object in file order with every field of its record, then totals.
FunctionType ShowFull(InputStream &F);

// The members of a file's entry in the JSON report that follow its name:
// the revision, every object, how the walk ended, what the summary shows
// and the totals, each member after a ','.
FunctionType ShowJson(InputStream &F);
// Runs the report that `Function` names (any other function passes
// through). A read that failed, rather than met the end of the file, makes
// the outcome Error, with its message.
FunctionType RunReport(FunctionType Function, InputStream &F);
// That message, for the file that FileName names.
std::string readFailedMessage();

// The display name of an object type code.
const char *ObjectName(std::uint16_t ID);

// A text to print: its bytes up to the first NUL, never more than `width`.
struct FieldText {
    const char *text;
    std::size_t width;
};

template <std::size_t N> FieldText fieldText(const char (&field)[N]) { return {field, N}; }
FieldText plainText(const char *text);
// Lives as long as `number`.
FieldText numberText(const DecimalText &number);
void putFieldText(FieldText text);

// The first text when `cont` is nonzero, the second otherwise: a field or
// the text that stands for it when the payload does not hold it.
FieldText sif(int cont, FieldText a, FieldText b);

#endif
