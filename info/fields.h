// SPDX-License-Identifier: MIT
// The fields of records as the reports show them: one printer for each
// kind of field, in the text reports' form or as JSON; the fields that the
// JSON report's summary shows; and text as JSON strings.
#ifndef KTF_FIELDS_H
#define KTF_FIELDS_H

#include "objectfile/records.h"

#include <cstddef>
#include <cstdint>

enum class FieldForm : std::uint8_t {
    Text, // as the text reports show it
    Json, // a member of a JSON object
};

// Every field of a record of which `held` bytes were read, "[Unknown]" or
// null where they do not reach the field's end: in text a line each with
// the field's label, in JSON members separated by ','.
void putRecordFields(FieldForm form, const RecordLayout &record, const unsigned char *bytes, std::size_t held);

// A field of the summary: its key in JSON.
struct ShownField {
    const char *key;
    const RecordField &field;
};

// The fields that the JSON report's summary shows of a record.
struct SummaryRecord {
    const ShownField *fields;
    std::size_t count;
};

extern const SummaryRecord ProducerSummary;
extern const SummaryRecord TileSummary;
extern const SummaryRecord LabelSummary;

// The summary's fields of a record of which `count` bytes were read, as
// JSON members separated by ',': null where the summary shows none.
void putSummaryFields(const SummaryRecord &record, const unsigned char *bytes, std::uint32_t count);

// A member's key, "key":
void putJsonKey(const char *key);
// A member "key" of text as a JSON string (fields.cpp says how bytes that
// are not UTF-8 are written), with no ',' before it.
void putJsonText(const char *key, const char *text, std::size_t length);

#endif
