/*
 * Builds record fields and renders two views of them, the monitor trace and the security lines.
 * The makers set what differs from a default field; the caller adds the rest, such as the trace
 * piece, the security line and inner fields. Searching and tracing stay on the level they are
 * given, while the security lines descend into containers.
 */
#include "record.h"

namespace kasse {

RecordField& RefillField(std::vector<RecordField>& fields, std::size_t index)
{
    // An index beyond the end still appends just one field, so records are filled in rising order
    // without gaps. Appending may move the vector, which invalidates references returned earlier.
    if (index >= fields.size())
        return fields.emplace_back();
    RecordField& field = fields[index];
    field.tag = 0;
    field.value.clear();
    // This destroys the inner fields along with their buffers; only the vector's own room stays
    // for the next filling.
    field.inner.clear();
    field.constructed = false;
    field.sent = true;
    field.verified = false;
    field.xmlName.clear();
    field.xmlForm = XmlForm::Text;
    field.text.clear();
    field.monitor.clear();
    field.security.clear();
    return field;
}

RecordField ElementField(std::uint8_t tag, Bytes value, std::string xmlName, Cp1252 text)
{
    RecordField field;
    field.tag = tag;
    field.value = std::move(value);
    field.xmlName = std::move(xmlName);
    field.text = std::move(text);
    return field;
}

RecordField MarkerField(std::uint8_t tag, std::string xmlName, XmlForm form)
{
    RecordField field;
    field.tag = tag;
    field.xmlName = std::move(xmlName);
    field.xmlForm = form;
    return field;
}

RecordField ConstructedField(std::uint8_t tag, std::string xmlName)
{
    RecordField field;
    field.tag = tag;
    field.constructed = true;
    field.xmlName = std::move(xmlName);
    return field;
}

std::size_t FieldIndex(std::span<const RecordField> fields, std::uint8_t tag)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].tag == tag)
            return i;
    }
    return fields.size();
}

void TraceFields(std::span<const RecordField> fields, TraceLayout layout, FunkMonSink& monitor)
{
    // Every booking and cash-out traces: one buffer for all the lines.
    std::string line = "\t";
    if (layout == TraceLayout::OneLine) {
        std::size_t size = line.size();
        for (const RecordField& field : fields)
            size += field.monitor.size();
        line.reserve(size);
        for (const RecordField& field : fields)
            line += field.monitor;
        // Written even when no field has a piece, as a line holding just the tab.
        monitor.FunkMonLine(line);
        return;
    }
    for (const RecordField& field : fields) {
        if (field.monitor.empty())
            continue;
        // Cuts back to the leading tab while keeping the buffer, so the previous piece does not
        // run into this one.
        line.resize(1);
        line += field.monitor;
        monitor.FunkMonLine(line);
    }
}

namespace {

void AppendSecurityLines(Cp1252& lines, std::span<const RecordField> fields)
{
    for (const RecordField& field : fields) {
        if (!field.security.empty()) {
            lines += '\n';
            lines += field.security;
        }
        // Descends even when the container has no line of its own, so its inner lines still
        // appear.
        AppendSecurityLines(lines, field.inner);
    }
}

} // namespace

Cp1252 SecurityLines(std::span<const RecordField> fields)
{
    Cp1252 lines;
    AppendSecurityLines(lines, fields);
    return lines;
}

} // namespace kasse
