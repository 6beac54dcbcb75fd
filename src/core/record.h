#pragma once

// A record of the module's exchange as one value: each field knows its element, its
// journal element, its piece of the function-monitor trace and its line of the receipt's
// security block. Records are built once and rendered by one renderer per view (the
// element bytes in protocol/record_tlv.h, the journal XML in journal/record_xml.h, the
// trace and the security block here), so no view can drift from the others.

#include "bytes.h"
#include "funk_monitor.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kasse {

enum class XmlForm : std::uint8_t
{
    Text,        // <name>text</name>, or the inner fields' elements when constructed
    Empty,       // <name/>
    EmptySpaced, // <name />
};

struct RecordField
{
    std::uint8_t tag = 0;
    Bytes value;                    // a primitive element's value
    std::vector<RecordField> inner; // a constructed element's fields
    bool constructed = false;
    bool sent = true;      // an element of the command
    bool verified = false; // among the fields the signature covers
    std::string xmlName;   // empty: not journalled
    XmlForm xmlForm = XmlForm::Text;
    Cp1252 text;         // the journal element's text, unescaped
    std::string monitor; // the trace's piece; empty: not traced
    Cp1252 security;     // the security block's line; empty: not shown
};

// The field at `index` of `fields` as a default RecordField, made there when `index` is the
// end: a field used before keeps the room of its texts and bytes, for records that are
// filled again at every booking. Keep it in step with the members above.
RecordField& RefillField(std::vector<RecordField>& fields, std::size_t index);

// A primitive element of the command, journalled as <xmlName>text</xmlName>.
RecordField ElementField(std::uint8_t tag, Bytes value, std::string xmlName, Cp1252 text);
// An element without value, journalled as an empty element of the given form.
RecordField MarkerField(std::uint8_t tag, std::string xmlName, XmlForm form);
// A constructed element; its fields go into `inner`.
RecordField ConstructedField(std::uint8_t tag, std::string xmlName);

// The index of the first field with this tag; fields.size() when there is none.
std::size_t FieldIndex(std::span<const RecordField> fields, std::uint8_t tag);

enum class TraceLayout : std::uint8_t
{
    LinePerField, // a transaction or report: "\t" and the piece, one line each
    OneLine,      // an item: "\t" and every piece on one line
};

// The fields' pieces on the function monitor (a container's inner fields are not traced).
void TraceFields(std::span<const RecordField> fields, TraceLayout layout, FunkMonSink& monitor);

// The fields' lines of the security block, inner fields after their container's line;
// each begins with its line break.
Cp1252 SecurityLines(std::span<const RecordField> fields);

} // namespace kasse
