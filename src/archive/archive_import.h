#pragma once

// Handing journals in, in two steps: the pairs are read and checked exactly as
// `kasse-verify journal` checks them, without the archive (ReadJournals); then each pair
// is stored with its records and findings in a database transaction of its own
// (StoreJournals), so that one pair the archive cannot take never keeps another out.
// Nothing handed in is dropped: a pair with findings is stored with them; a pair whose
// bytes were stored before is left as it is; the same pair handed in again in a later
// state (closed now, or with more records) takes the place of the earlier one, and an
// earlier state handed in after a later one joins it, so that every record counts once.

#include "archive_store.h"
#include "verify/journal_audit.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace kasse {

// A module as the audit met it, before the archive gave it an id.
struct PendingModule
{
    ArchiveModule identity;
    std::string sha256;      // of the certificate; empty when none is known
    std::string certificate; // DER, Base64
};

struct PendingRecord
{
    ArchivedRecord record;
    std::optional<std::size_t> module; // in JournalBatch::modules
};

struct PendingPair
{
    ArchivedPair pair;
    std::optional<std::size_t> module; // of zemParams
    std::vector<PendingRecord> records;
    std::vector<ArchivedFinding> findings;
};

// Everything an archive stores of some journals, read and audited without it.
struct JournalBatch
{
    JournalAudit audit;
    std::vector<PendingModule> modules;
    std::vector<PendingPair> pairs;
};

JournalBatch ReadJournals(const std::vector<std::filesystem::path>& paths, AuditOptions options = {});

enum class PairStored
{
    New,      // stored with its records
    Replaced, // stored in place of an earlier state of the same pair
    Joined,   // an earlier state of a pair stored before: stored, its records counted there
    Known,    // the same bytes were stored before: nothing changed
    NotStored,
};

// What became of one pair. Says what was stored and found, never how the database
// failed but in `why`, which is for the operator's terminal and the server's log.
struct StoredPair
{
    std::string name; // yymmddXMLExpBakNN
    std::string sFile;
    std::string lFile;
    PairStored outcome = PairStored::NotStored;
    std::int64_t records = 0; // stored now
    std::int64_t errors = 0;  // the audit's, in this pair
    std::int64_t notices = 0;
    std::string why;
};

struct ImportSummary
{
    JournalAudit audit;
    std::vector<StoredPair> pairs;
    // The planner statistics refreshed after a large import; a failure costs speed, not data.
    Status statistics;

    int Count(PairStored outcome) const;
    int Stored() const; // new, replaced and joined
    std::int64_t Records() const;
};

// Each pair in a transaction of its own, under the store's write lock.
ImportSummary StoreJournals(ArchiveStore& store, JournalBatch batch);

ImportSummary ImportJournals(ArchiveStore& store, const std::vector<std::filesystem::path>& paths,
                             AuditOptions options = {});

// The stored pair's place among the other states of the same pair (same module, same
// name): which of them it replaces, or which one it joins. Also for the migration.
[[nodiscard]] Result<PairStored> Reconcile(ArchiveStore& store, const ArchivedPair& pair);

// The answer to a register that handed a pair in: what was stored and what was found, as
// JSON ("verdict": stored, known or not-stored); the database's own words stay out.
std::string HandInAnswerJson(const ImportSummary& summary);

// One line for the terminal: "stored 2 journal pairs (14 records), 1 pair was stored
// before", the pairs not stored, and statistics that could not be refreshed (with the
// database's reason where `withReasons`).
std::string ImportText(const ImportSummary& summary, bool withReasons = true);

} // namespace kasse
