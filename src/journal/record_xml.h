#pragma once

// A record's fields as elements of the journal (the L file's plain record).

#include "core/record.h"

#include <span>
#include <string>

namespace kasse {

// The journalled fields in order, texts escaped; a constructed field wraps the elements
// of its inner fields.
std::string RecordXml(std::span<const RecordField> fields);
void AppendRecordXml(std::string& out, std::span<const RecordField> fields);

} // namespace kasse
