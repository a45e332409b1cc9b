// SPDX-License-Identifier: MIT
// The printers of record fields, one for each kind, and the summary's
// fields. Text is written as JSON strings this way: bytes that are UTF-8
// are those of the string; bytes that are not are a DOS program's text,
// written as the characters of code page 437, and the member "<key>Hex"
// beside the member "<key>" then holds the bytes themselves in hexadecimal,
// so that no byte is lost and a string that was UTF-8 in the file is never
// taken for one that was not.
#include "info/fields.h"

#include "info/dostext.h"
#include "info/output.h"

#include <iterator>
#include <string>

namespace {

const char HexDigits[] = "0123456789abcdef";

void putHexBytes(const char *text, std::size_t length) {
    putText("\"");
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char pair[2] = {HexDigits[c >> 4], HexDigits[c & 0x0F]};
        putChars(pair, 2);
    }
    putText("\"");
}

// A JSON string of UTF-8 text: quotes, backslashes and control characters
// escaped.
void putJsonString(const char *text, std::size_t length) {
    putText("\"");
    std::size_t from = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F)
            continue;
        putChars(text + from, i - from);
        from = i + 1;
        switch (c) {
        case '"':
            putText("\\\"");
            break;
        case '\\':
            putText("\\\\");
            break;
        case '\n':
            putText("\\n");
            break;
        case '\r':
            putText("\\r");
            break;
        case '\t':
            putText("\\t");
            break;
        default: {
            const char escape[6] = {'\\', 'u', '0', '0', HexDigits[c >> 4], HexDigits[c & 0x0F]};
            putChars(escape, 6);
        }
        }
    }
    putChars(text + from, length - from);
    putText("\"");
}

// The value of the member `key` of text, and its member "<key>Hex" where
// the text is not UTF-8.
void putJsonTextValue(const char *key, const char *text, std::size_t length) {
    if (isUtf8(text, length)) {
        putJsonString(text, length);
        return;
    }
    std::string decoded;
    appendCodePage437(decoded, text, length);
    putJsonString(decoded.data(), decoded.size());
    putText(",\"");
    putText(key);
    putText("Hex\":");
    putHexBytes(text, length);
}

// The printers of the kinds whose forms differ; a u16 is its number in
// both.
void putTextField(FieldForm form, const char *key, const char *field, std::size_t width) {
    if (form == FieldForm::Text)
        putField(field, width);
    else
        putJsonTextValue(key, field, fieldLength(field, width));
}

// Signed bytes: side by side in text, in JSON a number or an array.
void putSignedField(FieldForm form, const unsigned char *bytes, std::size_t width) {
    const bool array = form == FieldForm::Json && width > 1;
    if (array)
        putText("[");
    for (std::size_t k = 0; k < width; ++k) {
        if (k > 0)
            putText(form == FieldForm::Json ? "," : " ");
        putSigned(static_cast<std::int8_t>(bytes[k]));
    }
    if (array)
        putText("]");
}

// Field `f` of a record's `bytes` where `shown`, else what stands for a
// field that the record does not hold: in text the value or "[Unknown]", in
// JSON the member "key":value or "key":null.
void putRecordField(FieldForm form, const char *key, const RecordField &f, const unsigned char *bytes, bool shown) {
    if (form == FieldForm::Json)
        putJsonKey(key);
    const unsigned char *at = bytes + f.offset;
    if (!shown)
        putText(form == FieldForm::Json ? "null" : "[Unknown]");
    else if (f.kind == FieldKind::Text)
        putTextField(form, key, reinterpret_cast<const char *>(at), f.width);
    else if (f.kind == FieldKind::Unsigned)
        putUnsigned(readU16le(at));
    else
        putSignedField(form, at, f.width);
}

// The `k`th field of a record: in text a line with its label, in JSON a
// member after a ',' but for the first.
void putShownField(FieldForm form, std::size_t k, const ShownField &f, const unsigned char *bytes, bool shown) {
    if (form == FieldForm::Json && k > 0)
        putText(",");
    if (form == FieldForm::Text)
        putLabel(f.field.name);
    putRecordField(form, f.key, f.field, bytes, shown);
    if (form == FieldForm::Text)
        putText("\n");
}

const ShownField ProducerFieldsShown[] = {
    {"name", ProducerFields[ProducerName]},
    {"version", ProducerFields[ProducerVersion]},
    {"info", ProducerFields[ProducerInfo]},
};

const ShownField TileFieldsShown[] = {
    {"width", TileDataFields[TileWidth]},
    {"height", TileDataFields[TileHeight]},
    {"count", TileDataFields[TileCount]},
};

const ShownField LabelFieldShown[] = {
    {"exportLabel", TileExportFields[ExportLabelName]},
};

} // namespace

const SummaryRecord ProducerSummary = {ProducerFieldsShown, std::size(ProducerFieldsShown)};
const SummaryRecord TileSummary = {TileFieldsShown, std::size(TileFieldsShown)};
const SummaryRecord LabelSummary = {LabelFieldShown, std::size(LabelFieldShown)};

void putRecordFields(FieldForm form, const RecordLayout &record, const unsigned char *bytes, std::size_t held) {
    for (std::size_t k = 0; k < record.count; ++k) {
        const RecordField &f = record.fields[k];
        putShownField(form, k, {f.name, f}, bytes, held >= fieldEnd(f));
    }
}

void putSummaryFields(const SummaryRecord &record, const unsigned char *bytes, std::uint32_t count) {
    for (std::size_t k = 0; k < record.count; ++k) {
        const ShownField &f = record.fields[k];
        putShownField(FieldForm::Json, k, f, bytes, summaryShows(f.field, count));
    }
}

void putJsonKey(const char *key) {
    putText("\"");
    putText(key);
    putText("\":");
}

void putJsonText(const char *key, const char *text, std::size_t length) {
    putJsonKey(key);
    putJsonTextValue(key, text, length);
}
