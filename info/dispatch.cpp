// SPDX-License-Identifier: MIT
// RunReport: the report that a function names, and the outcome of a read
// that failed on the way.
#include "info/ktfinfo.h"

namespace {

const struct {
    FunctionType function;
    FunctionType (*report)(InputStream &F);
} Reports[] = {
    {Basic, ShowBasic},
    {Summary, ShowSummary},
    {List, ShowObjectList},
    {Full, ShowFull},
};

} // namespace

std::string readFailedMessage() { return "Error: could not read file '" + FileName + "'."; }

FunctionType RunReport(FunctionType Function, InputStream &F) {
    for (const auto &r : Reports) {
        if (r.function != Function)
            continue;
        Function = r.report(F);
        if (readFailed(F)) {
            const std::string message = readFailedMessage();
            putChars(message.data(), message.size());
            return Error;
        }
        return Function;
    }
    return Function;
}
