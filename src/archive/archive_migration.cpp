// An archive of version 1 brought to the current schema inside the migration's
// transaction: its tables set aside, the new ones made, every pair, record and finding
// carried over with its texts turned into typed values, the earlier states of a pair
// joined to its later ones, and the old tables dropped.

#include "archive_import.h"
#include "archive_store.h"
#include "core/base_codec.h"
#include "core/digest.h"
#include "core/numbers.h"

#include <array>
#include <charconv>
#include <map>
#include <set>

namespace kasse {

namespace {

// Sorted by identity, so the certificates of one identity reach the module step side by side.
constexpr SqlStatement kOldCertificates{
    "v1_certificates", "SELECT tp_id, tp_id_no, der FROM v1_certificates ORDER BY tp_id, tp_id_no"};
// UNION also removes duplicates, so an identity found in many records and pairs comes out once.
// Rows with an empty tp_id are left out here and therefore end up without a module.
constexpr SqlStatement kOldIdentities{"v1_identities",
                                      "SELECT tp_id, tp_id_no FROM v1_records WHERE tp_id <> '' "
                                      "UNION SELECT tp_id, tp_id_no FROM v1_pairs WHERE tp_id <> ''"};
constexpr SqlStatement kOldPairs{"v1_pairs",
                                 "SELECT id, digest, s_file, l_file, tp_id, tp_id_no, imported_at, "
                                 "errors, notices FROM v1_pairs ORDER BY id"};
// The finding codes that make a pair count as not closed. The state is derived from them, together
// with the presence of both files.
constexpr SqlStatement kOldOpenPairs{"v1_open_pairs",
                                     "SELECT DISTINCT pair_id FROM v1_findings WHERE code IN "
                                     "('not-closed', 'broken', 'unreadable', 'unpaired-file')"};
// The row callback reads these columns by position, so the list and the indexes there must change
// together.
constexpr SqlStatement kOldRecords{
    "v1_records", "SELECT idx, kind, tp_id, tp_id_no, seq_no, report_no, first_seq, last_seq, "
                  "current_seq, months, date, time, operator, training, containers, items, "
                  "signature, verdict FROM v1_records WHERE pair_id = $1 ORDER BY idx"};
// The id is written explicitly instead of being assigned, because the findings are copied with
// their old pair_id and the records are stored under the same number. On Postgres this leaves the
// id sequence behind, which is why the migration sets it at the end: with a highest id of 41, the
// next pair gets 42.
constexpr SqlStatement kAddOldPair{
    "v1_add_pair", "INSERT INTO pairs (id, digest, name, s_file, l_file, module_id, closed, "
                   "handed_in_at, errors, notices) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)"};

// Empty fields are kept, so positions stay meaningful: "1::5" gives "1", "" and "5", and an empty
// text gives one empty part. The parts are views into the text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (true) {
        // Without a further separator this is npos, and substr then takes the whole remainder as
        // the last part.
        const std::size_t end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return parts;
        text.remove_prefix(end + 1);
    }
}

// Accepts only a text that is a decimal number from its first to its last character. "-12" gives
// -12, while "", "12x", " 7", "+7" and a number too large for 64 bits give no value.
std::optional<std::int64_t> Number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "number:rate:turnover:negative:vat" per container, joined with ";".
std::vector<ArchivedAmount> AmountsOf(std::string_view containers)
{
    std::vector<ArchivedAmount> amounts;
    if (containers.empty())
        return amounts;
    // For example, "2:7.00:1070:0:70" becomes container 2 with the rate converted from "7.00",
    // turnover 1070, negative 0 and VAT 70.
    for (const std::string_view container : Split(containers, ';')) {
        const auto fields = Split(container, ':');
        // The field count is checked before any indexing; with another count both values stay
        // empty and the container is skipped below.
        const auto number = fields.size() == 5 ? Number(fields[0]) : std::nullopt;
        const auto turnover = fields.size() == 5 ? Number(fields[2]) : std::nullopt;
        // Only the unreadable container is left out; the others of the same record are still
        // carried over.
        if (!number || *number < 1 || *number > 6 || !turnover)
            continue;
        // The last two fields may be missing: an empty one is passed on as no value, which keeps
        // it apart from a stored 0.
        amounts.push_back({static_cast<int>(*number), RateHundredths(std::string(fields[1])), *turnover,
                           Number(fields[3]), Number(fields[4])});
    }
    return amounts;
}

// The S file names the pair, or the L file where there is no S file.
std::string PairNameOf(const std::string& sFile, const std::string& lFile)
{
    const std::string file = sFile.empty() ? lFile : sFile;
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole text is the
    // name.
    const std::string name = file.substr(file.find_last_of('/') + 1);
    // The pair name is the first 17 characters: six, then the nine of "XMLExpBak", then two. So
    // "240131XMLExpBak01" followed by five more characters is cut to "240131XMLExpBak01"; a file
    // name of any other shape is kept whole.
    return name.size() == 22 && name.substr(6, 9) == "XMLExpBak" ? name.substr(0, 17) : name;
}

} // namespace

// Each step relies on the ones before it: modules need ids before pairs and records can point to
// them, every pair must be in place before states are reconciled, and the old tables go only after
// all is copied. The first failure is returned at once with the work half done, so the caller's
// transaction must be rolled back then.
Status MigrateFromVersion1(ArchiveStore& store)
{
    // Set aside under names of their own; the index's name is taken again.
    for (const char* statement :
         {"DROP INDEX records_by_sequence", "ALTER TABLE pairs RENAME TO v1_pairs",
          "ALTER TABLE records RENAME TO v1_records", "ALTER TABLE findings RENAME TO v1_findings",
          "ALTER TABLE certificates RENAME TO v1_certificates"}) {
        if (Status s = store.Execute(statement); !s)
            return s;
    }
    for (const std::string& statement : ArchiveSchemaStatements(store.Dialect())) {
        if (Status s = store.Execute(statement); !s)
            return s;
    }

    // Modules: each certificate kept; an identity of exactly one certificate takes its
    // records, one of several (or none) keeps them under the identity alone, since version 1
    // did not keep which certificate verified a record.
    std::map<ArchiveModule, std::vector<std::int64_t>> byIdentity;
    // The rows are collected first and ModuleId is called after the query has ended, so nothing
    // else runs on the store while rows are still being read. The other queries here follow the
    // same pattern.
    std::vector<std::pair<ArchiveModule, std::string>> certificates;
    if (Status s = store.Query(
            kOldCertificates, {},
            [&](const SqlRow& row) {
                // A null number becomes 0 here, in the identities and in the lookup alike; the
                // three must agree or a record would miss its module.
                certificates.push_back({{SqlText(row, 0), SqlInt(row, 1).value_or(0)}, SqlText(row, 2)});
            });
        !s)
        return s;
    for (const auto& [identity, der] : certificates) {
        // The digest is taken over the decoded DER bytes, not over the Base64 text. A certificate
        // that does not decode is not carried over, and its records fall back to the identity
        // alone.
        const auto bytes = Base64DecodeStrict(der);
        if (!bytes)
            continue;
        auto id = store.ModuleId(identity, BytesToHex(Sha256(*bytes)), der);
        if (!id)
            return Status::FailureOf(id);
        byIdentity[identity].push_back(*id);
    }
    std::vector<ArchiveModule> identities;
    if (Status s = store.Query(kOldIdentities, {},
                               [&](const SqlRow& row) {
                                   identities.push_back({SqlText(row, 0), SqlInt(row, 1).value_or(0)});
                               });
        !s)
        return s;
    std::map<ArchiveModule, std::int64_t> moduleOf;
    for (const ArchiveModule& identity : identities) {
        const auto known = byIdentity.find(identity);
        // With one certificate stored as module 4, the records of the identity get module 4. With
        // two, as modules 4 and 5, neither is picked and the records go to the module made below
        // without a certificate.
        if (known != byIdentity.end() && known->second.size() == 1) {
            moduleOf[identity] = known->second.front();
            continue;
        }
        auto id = store.ModuleId(identity, "", "");
        if (!id)
            return Status::FailureOf(id);
        moduleOf[identity] = *id;
    }
    // Expects tp_id in the given column and tp_id_no in the one after it, as both the pair and the
    // record query select them. An identity that is not in the map, such as an empty one, gives no
    // module.
    const auto moduleIdOf = [&](const SqlRow& row, std::size_t column) -> std::optional<std::int64_t> {
        const auto found = moduleOf.find({SqlText(row, column), SqlInt(row, column + 1).value_or(0)});
        return found == moduleOf.end() ? std::nullopt : std::optional(found->second);
    };

    std::set<std::int64_t> open;
    if (Status s = store.Query(kOldOpenPairs, {},
                               [&](const SqlRow& row) { open.insert(SqlInt(row, 0).value_or(0)); });
        !s)
        return s;
    std::vector<ArchivedPair> pairs;
    if (Status s = store.Query(kOldPairs, {},
                               [&](const SqlRow& row) {
                                   ArchivedPair p;
                                   p.id = SqlInt(row, 0).value_or(0);
                                   p.digest = SqlText(row, 1);
                                   p.sFile = SqlText(row, 2);
                                   p.lFile = SqlText(row, 3);
                                   p.name = PairNameOf(p.sFile, p.lFile);
                                   p.moduleId = moduleIdOf(row, 4);
                                   // A pair with only one of its two files counts as open even
                                   // when none of the listed findings was stored for it.
                                   p.closed = !open.contains(p.id) && !p.sFile.empty() && !p.lFile.empty();
                                   // "2024-01-31T09:15:00Z" becomes "2024-01-31 09:15:00" in
                                   // memory; the insert below puts the "Z" back.
                                   std::string at = SqlText(row, 6); // yyyy-mm-ddThh:mm:ssZ
                                   if (at.size() > 10 && at[10] == 'T')
                                       at[10] = ' ';
                                   p.handedInAt = at.substr(0, 19);
                                   p.errors = SqlInt(row, 7).value_or(0);
                                   p.notices = SqlInt(row, 8).value_or(0);
                                   pairs.push_back(std::move(p));
                               });
        !s)
        return s;

    for (const ArchivedPair& p : pairs) {
        // The order follows the placeholders $1 to $10 of the insert.
        const std::array<SqlValue, 10> values{p.id,
                                              p.digest,
                                              p.name,
                                              p.sFile,
                                              p.lFile,
                                              p.moduleId ? SqlValue(*p.moduleId) : SqlValue(),
                                              std::int64_t{p.closed ? 1 : 0},
                                              p.handedInAt + "Z",
                                              p.errors,
                                              p.notices};
        if (Status s = store.Query(kAddOldPair, values, nullptr); !s)
            return s;
        std::vector<ArchivedRecord> records;
        const std::array<SqlValue, 1> pairId{p.id};
        const Status read = store.Query(kOldRecords, pairId, [&](const SqlRow& row) {
            ArchivedRecord r;
            r.pairId = p.id;
            r.index = SqlInt(row, 0).value_or(0);
            r.transaction = SqlText(row, 1) == "T";
            r.moduleId = moduleIdOf(row, 2);
            // The numbers stay optional from here on: a missing one must not turn into 0, which
            // would read as a real sequence number.
            r.seqNo = SqlInt(row, 4);
            r.reportNo = SqlInt(row, 5);
            r.firstSeq = SqlInt(row, 6);
            r.lastSeq = SqlInt(row, 7);
            r.currentSeq = SqlInt(row, 8);
            const std::string months = SqlText(row, 9); // yyyymm-yyyymm
            // "202401-202403" is 13 characters long and gives the dates made from "20240101" and
            // "20240301", so the last month too is held by its first day. Any other length leaves
            // both months unset, which the books page shows as a daily report.
            if (months.size() == 13) {
                r.firstMonth = SqlDateOf(months.substr(0, 6) + "01");
                r.lastMonth = SqlDateOf(months.substr(7, 6) + "01");
            }
            r.date = SqlDateOf(SqlText(row, 10));
            r.time = SqlTimeOf(SqlText(row, 11));
            r.operatorId = SqlText(row, 12);
            r.training = SqlInt(row, 13).value_or(0) != 0;
            r.amounts = AmountsOf(SqlText(row, 14));
            r.items = SqlText(row, 15);
            r.signature = SqlText(row, 16);
            r.verdict = SqlText(row, 17);
            records.push_back(std::move(r));
        });
        if (!read)
            return read;
        for (const ArchivedRecord& r : records) {
            if (Status s = store.AddRecord(r); !s)
                return s;
        }
    }
    if (Status s = store.Execute("INSERT INTO findings (pair_id, n, severity, code, file, record, message) "
                                 "SELECT pair_id, n, severity, code, file, record, message FROM v1_findings");
        !s)
        return s;
    // Version 1 stored every state of a pair handed in: each counts once now.
    for (const ArchivedPair& p : pairs) {
        // Read afresh, because reconciling an earlier pair of this loop may have changed this one.
        // A pair that is gone or already superseded needs no place of its own.
        auto current = store.Pair(p.id);
        if (!current)
            return Status::FailureOf(current);
        if (*current && !(*current)->supersededBy) {
            if (auto placed = Reconcile(store, **current); !placed)
                return Status::FailureOf(placed);
        }
    }
    // Findings and records are dropped before the pairs their pair_id refers to.
    for (const char* statement : {"DROP TABLE v1_findings", "DROP TABLE v1_records", "DROP TABLE v1_pairs",
                                  "DROP TABLE v1_certificates"}) {
        if (Status s = store.Execute(statement); !s)
            return s;
    }
    // The pairs kept their numbers; new ones follow them.
    if (store.Dialect() == SqlDialect::Postgres)
        return store.Execute(
            "SELECT setval(pg_get_serial_sequence('pairs', 'id'), (SELECT COALESCE(MAX(id), 0) + 1 "
            "FROM pairs), false)");
    return {};
}

} // namespace kasse
