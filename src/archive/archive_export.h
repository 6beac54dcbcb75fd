#pragma once

// The archive's transactions for spreadsheets and other programs: one row (CSV) or
// object (JSON lines in an array) per stored transaction, in each module's order, with
// the pair it came from and the audit's verdict. Texts are UTF-8.

#include "archive_store.h"

#include <optional>
#include <ostream>

namespace kasse {

enum class ExportFormat
{
    Csv,
    Json,
};

Status ExportTransactions(ArchiveStore& store, const std::optional<ArchiveModule>& module,
                          ExportFormat format, std::ostream& out);

} // namespace kasse
