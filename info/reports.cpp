// SPDX-License-Identifier: MIT
// The reports of ktfinfo: the header and producer sections, the basic
// report, the summary and the table of objects.
#include "ktfinfo.h"

#include "ktmfile.h"
#include "walk.h"

#include <cstring>

std::string FileName;

FieldText plainText(const char *text) { return {text, std::strlen(text)}; }

FieldText numberText(const DecimalText &number) { return {number.digits, number.length}; }

void putFieldText(FieldText text) { putField(text.text, text.width); }

FieldText sif(int cont, FieldText a, FieldText b) { return cont ? a : b; }

namespace {

// The most that one row of the object table takes.
constexpr std::size_t RowSpace = 128;

char *putBlanksAt(char *at) {
    at[0] = at[1] = ' ';
    return at + 2;
}

// The type's display name left-aligned in 15 columns.
char *putNameAt(char *at, std::uint16_t ID) {
    const char *name = ObjectName(ID);
    const std::size_t length = std::strlen(name);
    std::memset(at, ' ', 15);
    std::memcpy(at, name, length);
    return at + (length > 15 ? length : 15);
}

// The producer section of a producer record of which `size` bytes were read.
void showProducerSection(const unsigned char *bytes, std::uint32_t size) {
    const TKTMProducer Prod = decodeProducer(bytes);
    const FieldText none = plainText("[None]");
    putText("\n- Producer\n");
    putText("  Name    : ");
    putFieldText(sif(size >= 30, fieldText(Prod.Name), none));
    putText("\n  Version : ");
    putFieldText(sif(size >= 40, fieldText(Prod.Version), none));
    putText("\n  Info    : ");
    putFieldText(sif(size >= 120, fieldText(Prod.Info), none));
    putText("\n");
}

} // namespace

const char *ObjectName(std::uint16_t ID) {
    switch (ID) {
    case 1:
        return "KTMProducer";
    case 2:
        return "KTMTileData";
    case 3:
        return "KTMTileSettings";
    case 4:
        return "KTMTileExport";
    case 5:
        return "KTMTileImport";
    case DeletedID:
        return "[Deleted]";
    default:
        return "[Unknown]";
    }
}

void ShowHeader(InputStream &F) {
    putText("Filename     : ");
    putChars(FileName.data(), FileName.size());
    putText("\nKTF Revision : ");
    putSigned(KTFType(F));
    putText("\n");
}

void ShowProducer(InputStream &F) {
    unsigned char bytes[ProducerSize];
    const std::uint32_t size = GetObj(1, bytes, ProducerSize, F);
    showProducerSection(bytes, size);
}

FunctionType ShowBasic(InputStream &F) {
    ShowHeader(F);
    ShowProducer(F);
    return Basic;
}

FunctionType ShowSummary(InputStream &F) {
    ShowHeader(F);
    // The three lookups in one walk: the file is read once, whatever the
    // order of its objects.
    unsigned char prodBytes[ProducerSize], tileBytes[TileDataFixedSize], exportBytes[TileExportSize];
    ObjectLookup lookups[] = {
        {1, prodBytes, ProducerSize, 0},
        {2, tileBytes, TileDataFixedSize, 0},
        {4, exportBytes, TileExportSize, 0},
    };
    GetObjs(lookups, 3, F);
    showProducerSection(prodBytes, lookups[0].count);
    std::uint32_t size = lookups[1].count;
    if (size == 0) {
        putText("\nNo Tiles found.\n");
        return Summary;
    }
    const TKTMTileData Tile = decodeTileData(tileBytes);
    const FieldText unknown = plainText("[Unknown]");
    putText("\n- Tiles\n");
    putText("  Tile size    : ");
    putFieldText(sif(size >= 32, numberText(decimalText(Tile.Width)), unknown));
    putText(" x ");
    putFieldText(sif(size >= 34, numberText(decimalText(Tile.Height)), unknown));
    putText("\n  Count        : ");
    putFieldText(sif(size >= 36, numberText(decimalText(Tile.Count)), unknown));
    putText("\n");

    size = lookups[2].count;
    if (size != 0) {
        const TKTMTileExport Exp = decodeTileExport(exportBytes);
        putText("  Export label : ");
        // 173, not 171: a label is shown only once the bytes after it are there too.
        putFieldText(sif(size >= 173, fieldText(Exp.LabelName), unknown));
        putText("\n");
    }
    return Summary;
}

FunctionType ShowObjectList(InputStream &F) {
    ShowHeader(F);
    putText("\n    No  ObjID     ID  Type                 Size\n");
    putText(" ----------------------------------------------\n");
    // The rows are written straight into the output buffer: a listing of a
    // million objects should cost about what copying its text costs.
    std::uint64_t i = 0;
    ObjectCursor c;
    startWalk(c, F);
    while (nextObject(c)) {
        const TKTMObjectHeader &h = c.header;
        char *at = reserveOutput(RowSpace);
        *at++ = ' ';
        at = formatUnsigned(at, i, 5);
        at = putBlanksAt(at);
        at = formatUnsigned(at, h.ObjectID, 5);
        at = putBlanksAt(at);
        at = formatUnsigned(at, h.ID, 5);
        at = putBlanksAt(at);
        at = putNameAt(at, h.ID);
        at = putBlanksAt(at);
        at = formatUnsigned(at, h.Size, 8);
        *at++ = '\n';
        commitOutput(at);
        ++i;
    }
    return List;
}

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
