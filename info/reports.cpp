// SPDX-License-Identifier: MIT
// The reports of ktfinfo: the header and producer sections, the basic
// report, the summary and the table of objects, and what the reports share.
#include "info/ktfinfo.h"

#include "objectfile/ktmfile.h"
#include "objectfile/walk.h"

#include <cstring>

// Prints the reports through the shared output buffer from records read out of the given stream.
// Each report begins with ShowHeader, which prints whatever FileName holds, so that must be set
// first. Records are read into fixed local buffers and decoded; sif then picks a field or a
// fallback text, as summaryShows decides from the number of bytes read.
std::string FileName;

FieldText plainText(const char *text) { return {text, std::strlen(text)}; }

// The result points into `number`, which must outlive it. A temporary from decimalText() lasts to
// the end of the full expression, so it must be printed in that same statement.
FieldText numberText(const DecimalText &number) { return {number.digits, number.length}; }

void putFieldText(FieldText text) { putField(text.text, text.width); }

// Both arguments are evaluated before the choice, so a number is formatted even where the fallback
// is printed.
FieldText sif(int cont, FieldText a, FieldText b) { return cont ? a : b; }

namespace {

// The producer section of a producer record of which `size` bytes were read.
void showProducerSection(const unsigned char *bytes, std::uint32_t size) {
    const TKTMProducer Prod = decodeProducer(bytes);
    const FieldText none = plainText("[None]");
    putText("\n- Producer\n");
    putText("  Name    : ");
    putFieldText(sif(summaryShows(ProducerFields[ProducerName], size), fieldText(Prod.Name), none));
    putText("\n  Version : ");
    putFieldText(sif(summaryShows(ProducerFields[ProducerVersion], size), fieldText(Prod.Version), none));
    putText("\n  Info    : ");
    putFieldText(sif(summaryShows(ProducerFields[ProducerInfo], size), fieldText(Prod.Info), none));
    putText("\n");
}

} // namespace

const char *ObjectName(std::uint16_t ID) { return objectType(ID).name; }

void ShowHeader(InputStream &F) {
    putText("Filename     : ");
    putChars(FileName.data(), FileName.size());
    putText("\nKTF Revision : ");
    putSigned(KTFType(F));
    putText("\n");
}

void ShowProducer(InputStream &F) {
    unsigned char bytes[ProducerSize];
    const std::uint32_t size = GetObj(ProducerID, bytes, ProducerSize, F);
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
    // The results are read back by position: 0 is the producer, 1 the tile data, 2 the export
    // label. Reordering the entries means changing those indexes, and adding one means changing
    // the count passed to GetObjs.
    ObjectLookup lookups[] = {
        {ProducerID, prodBytes, ProducerSize, 0},
        {TileDataID, tileBytes, TileDataFixedSize, 0},
        {TileExportID, exportBytes, TileExportSize, 0},
    };
    GetObjs(lookups, 3, F);
    showProducerSection(prodBytes, lookups[0].count);
    std::uint32_t size = lookups[1].count;
    // Without tile data the summary ends here, and an export label that the walk found is not
    // printed.
    if (size == 0) {
        putText("\nNo Tiles found.\n");
        return Summary;
    }
    const TKTMTileData Tile = decodeTileData(tileBytes);
    const FieldText unknown = plainText("[Unknown]");
    putText("\n- Tiles\n");
    putText("  Tile size    : ");
    putFieldText(sif(summaryShows(TileDataFields[TileWidth], size), numberText(decimalText(Tile.Width)), unknown));
    putText(" x ");
    putFieldText(sif(summaryShows(TileDataFields[TileHeight], size), numberText(decimalText(Tile.Height)), unknown));
    putText("\n  Count        : ");
    putFieldText(sif(summaryShows(TileDataFields[TileCount], size), numberText(decimalText(Tile.Count)), unknown));
    putText("\n");

    // From here `size` is that of the export record. When there is none the line is left out,
    // while a record too short for the label prints "[Unknown]".
    size = lookups[2].count;
    if (size != 0) {
        const TKTMTileExport Exp = decodeTileExport(exportBytes);
        putText("  Export label : ");
        putFieldText(sif(summaryShows(TileExportFields[ExportLabelName], size), fieldText(Exp.LabelName), unknown));
        putText("\n");
    }
    return Summary;
}

FunctionType ShowObjectList(InputStream &F) {
    ShowHeader(F);
    // The headings follow the columns of putObjectRow: three numbers of 5, the name in 15 and the
    // size in 8. Change both together.
    putText("\n    No  ObjID     ID  Type                 Size\n");
    putText(" ----------------------------------------------\n");
    // Objects are numbered from 0 in the order of the walk.
    std::uint64_t i = 0;
    ObjectCursor c;
    startWalk(c, F);
    while (nextObject(c)) {
        putObjectRow(i, c.header, objectType(c.header.ID));
        ++i;
    }
    return List;
}
