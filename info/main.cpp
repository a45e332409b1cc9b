// SPDX-License-Identifier: MIT
// KTFINFO's command line: the banner, the switch and file name, the checks
// on the file, and the report that the switch chose.
#include "ktfinfo.h"

#include "filenames.h"
#include "ktmfile.h"
#include "output.h"
#include "platform.h"
#include "version.h"

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

FunctionType switchFunction(const std::string &argument) {
    const char c = argument.size() > 1 ? argument[1] : '\0';
    switch (c) {
    case 'b':
    case 'B':
        return Basic;
    case 's':
    case 'S':
        return Summary;
    case 'l':
    case 'L':
        return List;
    case 'f':
    case 'F':
        return Full;
    case 'h':
    case 'H':
    case '?':
        return Help;
    default:
        putText("Error: unknown switch (");
        putChars(argument.data(), argument.size());
        putText(").\n");
        return Error;
    }
}

void putFileMessage(const char *before, const char *after) {
    putText(before);
    putChars(FileName.data(), FileName.size());
    putText(after);
}

// Opens the file that FileName names and checks that it is an object file
// of revision 0; Error, with its message, when it is not.
FunctionType openObjectFile(FunctionType Function, InputStream &F) {
    if (FileName.empty()) {
        putText("Error: no filename specified. ");
        return Error;
    }
    const std::string given = withDefaultExtension(FileName);
    FileName = upperCase(given);
    // The name shows in messages and reports; on a terminal without the
    // control characters that would act on it.
    if (standardOutputIsTerminal())
        FileName = withoutControlCharacters(FileName);
    NativeFile file;
    if (openForReading(findFile(given), file) != FileError::None) {
        putFileMessage("Error: could not open file '", "'.");
        return Error;
    }
    if (!attachInput(F, file)) {
        closeFile(file);
        putFileMessage("Error: could not read file '", "'.");
        return Error;
    }
    if (!IsKTF(F)) {
        // A header that could not be read says nothing about the file.
        if (readFailed(F))
            putFileMessage("Error: could not read file '", "'.");
        else
            putFileMessage("Error: '", "' is not a KTF file.");
        return Error;
    }
    if (KTFType(F) != 0) {
        putText("Error: this type of KTF file is not supported by this version of KTFINFO.");
        return Error;
    }
    return Function;
}

// Wherever memory runs out: what was printed, the message, and status 1.
void outOfMemory() {
    putText("Error: not enough memory.");
    finishOutput();
    std::_Exit(1);
}

} // namespace

void ShowIntro() {
    putText("\nKTFINFO v" KTF_VERSION "\n\n");
    putText("KTF file information retrieval utility.\n\n");
}

void ShowHelp() {
    putText("Usage:\n\n");
    putText(" KTFINFO [-<sw>] [filename[.KTF]]\n\n");
    putText("Switches:\n");
    putText(" b        Basic information.\n");
    putText(" s        Summary report (default when filename is specified).\n");
    putText(" l        List of objects.\n");
    putText(" f        Full info on all available objects.\n");
    putText(" ? or h   Show this screen (default).\n");
}

int main(int argc, char **argv) {
    std::set_new_handler(outOfMemory);
    ignoreClosedOutput();
    showControlCharactersAsQuestionMarks(standardOutputIsTerminal());
    ShowIntro();
    const std::vector<std::string> arguments = commandArguments(argc, argv);
    FunctionType Function = Help;
    if (arguments.size() >= 2) {
        const std::string first = arguments[1];
        if (isSwitch(first)) {
            Function = switchFunction(first);
            FileName = arguments.size() >= 3 ? arguments[2] : "";
        } else {
            Function = Summary;
            FileName = first;
        }
    }
    InputStream F;
    if (Function != Help && Function != Error)
        Function = openObjectFile(Function, F);
    if (Function == Help)
        ShowHelp();
    else
        Function = RunReport(Function, F);
    closeInput(F);
    // Output that did not reach standard output is a failure too.
    const bool written = finishOutput();
    return Function == Error || !written ? 1 : 0;
}
