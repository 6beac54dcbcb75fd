#pragma once

// Handing journals in: the pairs checked exactly as `kasse-verify journal` checks them,
// and every pair stored with its records and findings in one database transaction. A
// pair already stored (same bytes) is left as it is; a pair with findings is stored with
// them.

#include "archive_store.h"
#include "verify/journal_audit.h"

#include <filesystem>
#include <vector>

namespace kasse {

struct ImportSummary
{
    JournalAudit audit;
    int pairsStored = 0;
    int pairsKnown = 0; // stored before: nothing changed
    int records = 0;    // stored now
    // The planner statistics refreshed after a large import; a failure costs speed, not data.
    Status statistics;
};

Result<ImportSummary> ImportJournals(ArchiveStore& store, const std::vector<std::filesystem::path>& paths,
                                     AuditOptions options = {});

// One line for the terminal: "stored 2 journal pairs (14 records), 1 known already", and
// statistics that could not be refreshed.
std::string ImportText(const ImportSummary& summary);

} // namespace kasse
