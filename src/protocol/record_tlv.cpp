/*
 * Encodes the fields chosen for one part as nested elements; a container that is not chosen takes
 * its inner fields with it.
 */
#include "record_tlv.h"

#include "tlv.h"

namespace kasse {

void AppendRecordBytes(Bytes& out, std::span<const RecordField> fields, RecordPart part)
{
    TlvWriter writer(out);
    for (const RecordField& field : fields) {
        if (!(part == RecordPart::Command ? field.sent : field.verified))
            continue;
        if (!field.constructed) {
            writer.Append(field.tag, field.value);
            continue;
        }
        const std::size_t opened = writer.Open(field.tag);
        // The same buffer is used, so Close can measure what the inner fields added.
        AppendRecordBytes(out, field.inner, part);
        writer.Close(opened);
    }
}

Bytes RecordBytes(std::span<const RecordField> fields, RecordPart part)
{
    Bytes out;
    AppendRecordBytes(out, fields, part);
    return out;
}

} // namespace kasse
