#pragma once

// The auditor's pages of the verification server: the modules the archive holds, and per
// module its books (module_books.h). Self-contained HTML like the receipt page; every
// stored text is escaped here.

#include "archive_store.h"

#include <string>

namespace kasse {

Result<std::string> ModuleListHtml(ArchiveStore& store);
Result<std::string> ModuleBooksHtml(ArchiveStore& store, const ArchiveModule& module);

} // namespace kasse
