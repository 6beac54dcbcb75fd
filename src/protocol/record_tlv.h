#pragma once

// A record's fields as the module's elements: the command's data field, or the part of
// it that VERIFY SIGNATURE checks.

#include "core/bytes.h"
#include "core/record.h"

#include <span>

namespace kasse {

enum class RecordPart : std::uint8_t
{
    Command,      // the fields sent
    Verification, // the fields the signature covers
};

void AppendRecordBytes(Bytes& out, std::span<const RecordField> fields, RecordPart part);
Bytes RecordBytes(std::span<const RecordField> fields, RecordPart part);

} // namespace kasse
