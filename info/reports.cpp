// SPDX-License-Identifier: MIT
// The reports of ktfinfo: the header and producer sections, the basic
// report, the summary and the table of objects, and what the reports share.
#include "info/ktfinfo.h"

#include "info/fields.h"
#include "objectfile/ktmfile.h"
#include "objectfile/walk.h"

std::string FileName;

namespace {

// The producer section of a producer record of which `size` bytes were read.
void showProducerSection(const unsigned char *bytes, std::uint32_t size) {
    putText("\n- Producer\n");
    putSummaryFields(FieldForm::Text, ProducerSummary, bytes, size);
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
    ObjectLookup lookups[] = {
        {ProducerID, prodBytes, ProducerSize, 0},
        {TileDataID, tileBytes, TileDataFixedSize, 0},
        {TileExportID, exportBytes, TileExportSize, 0},
    };
    GetObjs(lookups, 3, F);
    showProducerSection(prodBytes, lookups[0].count);
    if (lookups[1].count == 0) {
        putText("\nNo Tiles found.\n");
        return Summary;
    }
    putText("\n- Tiles\n");
    putSummaryFields(FieldForm::Text, TileSummary, tileBytes, lookups[1].count);
    // No label line where the file has no tile export object.
    if (lookups[2].count != 0)
        putSummaryFields(FieldForm::Text, LabelSummary, exportBytes, lookups[2].count);
    return Summary;
}

FunctionType ShowObjectList(InputStream &F) {
    ShowHeader(F);
    putText("\n    No  ObjID     ID  Type                 Size\n");
    putText(" ----------------------------------------------\n");
    std::uint64_t i = 0;
    ObjectCursor c;
    startWalk(c, F);
    while (nextObject(c)) {
        putObjectRow(i, c.header, objectType(c.header.ID));
        ++i;
    }
    return List;
}
