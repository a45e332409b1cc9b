// SPDX-License-Identifier: MIT
// KTFINFO's command line: the banner, the switch and the file names, the
// checks on each file, and the report that the switch chose, file by file;
// or the full report on every file as one JSON document.
#include "info/ktfinfo.h"

#include "info/fields.h"
#include "names/filenames.h"
#include "objectfile/ktmfile.h"
#include "info/output.h"
#include "info/patterns.h"
#include "platform/platform.h"
#include "version.h"

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// What the command line asks for.
struct Request {
    FunctionType function = Help;
    std::vector<std::string> names; // at least one for a report
    std::string unknownSwitch;      // when `function` is Error
};

FunctionType switchFunction(char c) {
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
    case 'j':
    case 'J':
        return Json;
    case 'h':
    case 'H':
    case '?':
        return Help;
    default:
        return Error;
    }
}

// A switch comes first, or none. The argument right after a switch is the
// first name whatever it looks like, as it always was; among the arguments
// after that, and after a first name, a switch is passed over, as a second
// switch always was (`tiles -l` is the summary of TILES.KTF). "--" first,
// or right after the switch, makes every later argument a name.
Request readCommandLine(const std::vector<std::string> &arguments) {
    Request r;
    if (arguments.size() < 2)
        return r;
    const std::string &first = arguments[1];
    std::size_t next;
    if (first == "--help") {
        return r;
    } else if (first == "--version") {
        r.function = Version;
        return r;
    } else if (first == "--") {
        if (arguments.size() > 2) {
            r.function = Summary;
            r.names.assign(arguments.begin() + 2, arguments.end());
        }
        return r;
    } else if (isSwitch(first)) {
        r.function = switchFunction(first.size() > 1 ? first[1] : '\0');
        if (r.function == Error)
            r.unknownSwitch = first;
        if (r.function == Help || r.function == Error)
            return r;
        if (arguments.size() > 2 && arguments[2] == "--") {
            r.names.assign(arguments.begin() + 3, arguments.end());
            if (r.names.empty())
                r.names.push_back("");
            return r;
        }
        r.names.push_back(arguments.size() > 2 ? arguments[2] : "");
        next = 3;
    } else {
        r.function = Summary;
        r.names.push_back(first);
        next = 2;
    }
    for (; next < arguments.size(); ++next)
        if (!isSwitch(arguments[next]))
            r.names.push_back(arguments[next]);
    return r;
}

// On a terminal the text report shows names without the control characters
// that would act on it.
bool NamesForTerminal = false;

std::string fileMessage(const char *before, const char *after) { return before + FileName + after; }

// Why a file is not reported on: the message, and the reason that -j gives.
struct Refusal {
    std::string message;
    std::string reason;
};

// Opens `onDisk` as the input F; false, with why in `refused`, where it
// cannot.
bool openInput(const std::string &onDisk, InputStream &F, Refusal &refused) {
    NativeFile file;
    const FileError opened = openForReading(onDisk, file);
    if (opened != FileError::None) {
        refused.message = fileMessage("Error: could not open file '", "'.");
        refused.reason = opened == FileError::NotPlainFile ? "not a plain file" : systemErrorText(lastSystemError());
        return false;
    }
    if (!attachInput(F, file)) {
        refused.reason = systemErrorText(lastSystemError());
        closeFile(file);
        refused.message = readFailedMessage();
        return false;
    }
    return true;
}

// The name of the file opened as `onDisk` for the name `given`: its
// folders as given, its last part as the file system keeps it, since where
// names ignore case the file opens under any spelling. A '\' in it that
// the system takes for a character is a separator to users' names.
std::string pathOnDisk(const std::string &given, const std::string &onDisk) {
    std::string directory, last, spelledDirectory, spelled;
    splitPath(given, directory, last);
    splitPath(spellingOnDisk(onDisk), spelledDirectory, spelled);
    return directory + spelled;
}

// Whether the open file is an object file of revision 0; false, with why in
// `refused`, where it is not.
bool isObjectFile(InputStream &F, Refusal &refused) {
    if (!IsKTF(F)) {
        // A header that could not be read says nothing about the file.
        if (readFailed(F))
            refused = {readFailedMessage(), systemErrorText(readError(F))};
        else
            refused = {fileMessage("Error: '", "' is not a KTF file."), "not a KTF file"};
        return false;
    }
    if (KTFType(F) != 0) {
        refused = {"Error: this type of KTF file is not supported by this version of KTFINFO.", "not of revision 0"};
        return false;
    }
    return true;
}

// Opens the file that FileName names and checks that it is an object file
// of revision 0; Error, with why in `refused`, when it is not. `path` gets
// the name of the file once it is open (pathOnDisk).
FunctionType openObjectFile(FunctionType Function, InputStream &F, std::string &path, Refusal &refused) {
    if (FileName.empty()) {
        refused = {"Error: no filename specified. ", "no file name given"};
        return Error;
    }
    const std::string given = withDefaultExtension(FileName);
    FileName = upperCase(given);
    if (NamesForTerminal)
        FileName = withoutControlCharacters(FileName);
    const std::string onDisk = findFile(given);
    if (!openInput(onDisk, F, refused))
        return Error;
    path = pathOnDisk(given, onDisk);
    return isObjectFile(F, refused) ? Function : Error;
}

// The report on one file, or its message.
FunctionType reportOn(FunctionType Function, const std::string &name) {
    FileName = name;
    InputStream F;
    std::string path;
    Refusal refused;
    Function = openObjectFile(Function, F, path, refused);
    if (Function == Error)
        putChars(refused.message.data(), refused.message.size());
    else
        Function = RunReport(Function, F);
    closeInput(F);
    return Function;
}

// After the banner: the usage screen, the message of an unknown switch, or
// the report on each file in turn. True when all went well.
bool reportAsText(const Request &r) {
    if (r.function == Help) {
        ShowHelp();
        return true;
    }
    if (r.function == Error) {
        putText("Error: unknown switch (");
        putChars(r.unknownSwitch.data(), r.unknownSwitch.size());
        putText(").\n");
        return false;
    }
    bool allReported = true;
    FunctionType previous = r.function;
    for (std::size_t i = 0; i < r.names.size(); ++i) {
        // A blank line before each further file; a message, which ends
        // without a newline, first gets its line ended.
        if (i > 0)
            putText(previous == Error ? "\n\n" : "\n");
        previous = reportOn(r.function, r.names[i]);
        if (previous == Error)
            allReported = false;
    }
    return allReported;
}

// An array with an entry for each file: its name as shown, its path once
// found, the report's members, and the message and its reason where it
// failed.
// True when every file was reported on.
bool reportAsJson(const std::vector<std::string> &names) {
    bool allReported = true;
    putText("[");
    for (std::size_t i = 0; i < names.size(); ++i) {
        putText(i > 0 ? ",\n{" : "\n{");
        FileName = names[i];
        InputStream F;
        std::string path;
        Refusal refused;
        FunctionType Function = openObjectFile(Json, F, path, refused);
        putJsonText("name", FileName.data(), FileName.size());
        if (!path.empty()) {
            putText(",");
            putJsonText("path", path.data(), path.size());
        }
        if (Function != Error) {
            Function = ShowJson(F);
            if (readFailed(F)) {
                Function = Error;
                refused = {readFailedMessage(), systemErrorText(readError(F))};
            }
        }
        if (Function == Error) {
            putText(",");
            putJsonText("error", refused.message.data(), refused.message.size());
            putText(",");
            putJsonText("reason", refused.reason.data(), refused.reason.size());
            allReported = false;
        }
        putText("}");
        closeInput(F);
    }
    putText("\n]\n");
    return allReported;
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
    putText(" j        Full info as JSON, without the banner.\n");
    putText(" --help   Show this screen.\n");
    putText(" --version  Show the version and the licence.\n\n");
    putText("Several files may follow the switch, each reported on in turn.\n");
}

int main(int argc, char **argv) {
    std::set_new_handler(outOfMemory);
    ignoreClosedOutput();
    Request request = readCommandLine(commandArguments(argc, argv));
    request.names = expandPatterns(request.names);
    bool succeeded;
    if (request.function == Version) {
        putText("ktfinfo " KTF_VERSION "\n" KTF_VERSION_NOTICE);
        succeeded = true;
    } else if (request.function == Json) {
        succeeded = reportAsJson(request.names);
    } else {
        const bool terminal = standardOutputIsTerminal();
        showTextForTerminal(terminal);
        NamesForTerminal = terminal;
        ShowIntro();
        succeeded = reportAsText(request);
    }
    // Output that did not reach standard output is a failure too.
    const bool written = finishOutput();
    return succeeded && written ? 0 : 1;
}
