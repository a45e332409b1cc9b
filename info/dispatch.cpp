// SPDX-License-Identifier: MIT
// RunReport: the report that a function names, and the outcome of a read
// that failed on the way.
#include "ktfinfo.h"

FunctionType RunReport(FunctionType Function, InputStream &F) {
    switch (Function) {
    case Basic:
        Function = ShowBasic(F);
        break;
    case Summary:
        Function = ShowSummary(F);
        break;
    case List:
        Function = ShowObjectList(F);
        break;
    case Full:
        Function = ShowFull(F);
        break;
    default:
        return Function;
    }
    if (readFailed(F)) {
        putText("Error: could not read file '");
        putChars(FileName.data(), FileName.size());
        putText("'.");
        return Error;
    }
    return Function;
}
