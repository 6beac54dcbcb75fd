/*
 * Turns journal files into archive rows in two stages. ReadJournals runs the audit with a
 * BatchCollector as its observer, which gathers pairs, records, findings and modules in a
 * JournalBatch without touching the store. StoreJournals then writes the batch, one transaction
 * for each pair: StorePair adds the rows and Reconcile decides which of several states of the same
 * pair stands. Modules are held once in the batch and referred to by index until the store gives
 * them ids. The last functions turn the summary into JSON or a sentence.
 */
#include "archive_import.h"

#include "core/base_codec.h"
#include "core/decimal_digits.h"
#include "core/digest.h"
#include "core/json_writer.h"
#include "core/numbers.h"
#include "journal/journal_pair.h"
#include "protocol/big_endian.h"
#include "protocol/packed_decimal.h"
#include "verify/signature_check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

namespace kasse {

namespace {

namespace fs = std::filesystem;

// Records stored in one import beyond which the planner's statistics are renewed.
constexpr std::int64_t kAnalyzeAfter = 5000;

// Absent or unreadable text gives no number, not 0, so a missing sequence number cannot pass for a
// real one.
std::optional<std::int64_t> DecimalOf(const std::optional<std::string>& text)
{
    const auto value = DecimalDigits(text, 10);
    return value ? std::optional<std::int64_t>(static_cast<std::int64_t>(*value)) : std::nullopt;
}

// What tells a pair from another: the bytes of both files, each with its length.
std::string PairDigest(const std::string& sFile, const std::string& lFile)
{
    Sha256Stream sha;
    for (const std::string* file : {&sFile, &lFile}) {
        // The mark is hashed for a missing file too, so the place of the bytes counts: an S file
        // "ab" alone gives "|ab2|", the same bytes as an L file alone give "||ab2".
        sha.Update("|", 1);
        if (file->empty())
            continue;
        std::ifstream in(*file, std::ios::binary);
        std::vector<char> piece(1 << 20);
        std::uint64_t total = 0;
        while (in) {
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            // The last read usually comes up short and ends the loop, but its bytes still count:
            // gcount tells how many there are.
            const auto got = static_cast<std::size_t>(in.gcount());
            sha.Update(piece.data(), got);
            total += got;
        }
        const std::string length = std::to_string(total);
        sha.Update(length.data(), length.size());
    }
    return BytesToHex(sha.Final());
}

std::string NowText()
{
    // system_clock counts from the Unix epoch, so the text is in UTC and not in the shop's local
    // time.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return text;
}

const char* VerdictText(RecordVerdict verdict)
{
    switch (verdict) {
    case RecordVerdict::Valid:
        return "valid";
    case RecordVerdict::Invalid:
        return "invalid";
    case RecordVerdict::Unsigned:
        // Leaves the switch for the return below, which also serves as the answer for a value
        // outside the enum.
        break;
    }
    return "unsigned";
}

std::vector<ArchivedAmount> SaleAmounts(const std::vector<VatContainerFields>& containers)
{
    std::vector<ArchivedAmount> amounts;
    // The rate goes in as the hex text of its bytes: 0x19 0x00 is read as "1900".
    for (const VatContainerFields& c : containers)
        amounts.push_back({c.number, RateHundredths(BytesToHex(c.rate)), c.turnover, c.turnoverNeg, c.vat});
    return amounts;
}

std::optional<std::int64_t> BcdCents(const Bytes& packed)
{
    const std::string text = DecodeSignedBcd(packed);
    // The sign is split off and put back after the conversion: "-1250" is read as 1250 and
    // returned as -1250. Text that gives no digits yields no value. Eighteen digits still fit a
    // signed 64-bit integer.
    const bool negative = !text.empty() && text[0] == '-';
    const auto digits = DecimalDigits(std::string_view(text).substr(negative ? 1 : 0), 18);
    if (!digits)
        return std::nullopt;
    return negative ? -static_cast<std::int64_t>(*digits) : static_cast<std::int64_t>(*digits);
}

std::vector<ArchivedAmount> ReportAmounts(const std::vector<ReportContainerFields>& containers)
{
    std::vector<ArchivedAmount> amounts;
    for (const ReportContainerFields& c : containers) {
        if (c.tag < 0xE1 || c.tag > 0xE6)
            continue; // agency, delivery notes, training: no VAT container
        const auto turnover = BcdCents(c.turnover);
        // An unreadable turnover drops the container, since a 0 in its place would look like a
        // real amount.
        if (!turnover)
            continue;
        // The container's number comes from its tag: 0xE3 gives 3, and the range above allows 1 to
        // 6. Reports leave the VAT empty here, where sales fill it in.
        amounts.push_back({c.tag - 0xE0, RateHundredths(BytesToHex(c.rate)), *turnover,
                           c.turnoverNeg ? BcdCents(*c.turnoverNeg) : std::nullopt, std::nullopt});
    }
    return amounts;
}

// "yyyy-mm-01" of "yyyymm".
std::string MonthOf(const std::optional<std::string>& yyyymm)
{
    // The first day is added to make a full date: "202403" goes to SqlDateOf as "20240301". No
    // month gives an empty text.
    return yyyymm ? SqlDateOf(*yyyymm + "01") : std::string();
}

// yymmddXMLExpBakNN of the pair's files, else the file's own name.
std::string PairName(const std::string& sFile, const std::string& lFile)
{
    const std::string name = fs::path(sFile.empty() ? lFile : sFile).filename().string();
    // 17 characters are the 6 of the date, the 9 of XMLExpBak and the 2 of the number; the S or L
    // and the extension fall away. Both files of a pair so get the same name, by which Reconcile
    // finds earlier states.
    return IsJournalFileName(name) ? name.substr(0, 17) : FromFileName(name);
}

// Relies on the audit's order of calls: PairStarts adds a pair to the batch, RecordChecked and
// PairEnds work on the last one added. It fills the caller's batch by reference, so the batch must
// outlive it.
class BatchCollector final : public AuditObserver
{
public:
    BatchCollector(JournalBatch& batch, fs::path shownFrom)
        : m_batch(batch), m_shownFrom(std::move(shownFrom))
    {
    }

    void PairStarts(const AuditedPair& audited) override
    {
        PendingPair pending;
        ArchivedPair& p = pending.pair;
        p.digest = PairDigest(audited.sFile, audited.lFile);
        p.name = PairName(audited.sFile, audited.lFile);
        p.sFile = Shown(audited.sFile);
        p.lFile = Shown(audited.lFile);
        p.handedInAt = NowText();
        const JournalParams* params = audited.params;
        // Without parameters or a readable module number the pair stays without a module, and
        // Reconcile later compares it with nothing.
        if (params && params->present) {
            if (const auto number = ModuleNumber(params->tpIdNo))
                pending.module = Module({FromJournalText(params->tpId), *number}, audited.certificate);
        }
        // Kept for PairEnds, which gets the findings but not the file names.
        m_pairFiles = {!audited.sFile.empty(), !audited.lFile.empty()};
        m_batch.pairs.push_back(std::move(pending));
    }

    void RecordChecked(const AuditedRecord& r) override
    {
        PendingRecord pending;
        ArchivedRecord& a = pending.record;
        a.index = static_cast<std::int64_t>(r.index);
        a.files = r.inS && r.inL ? "SL" : r.inS ? "S" : "L";
        a.transaction = r.transaction;
        a.verdict = VerdictText(r.verdict);
        // Gives an empty text when the record is not in the L file or lacks the element, so the
        // calls below need no test of their own.
        const auto fromL = [&](const char* name) {
            return r.l ? r.l->ChildText(name).value_or("") : std::string();
        };
        // The record names its own module, which need not be the one in the pair's parameters.
        const auto signer = [&](const std::string& tpId, std::uint32_t tpIdNo) {
            pending.module = Module({FromJournalText(tpId), tpIdNo}, r.certificate);
        };
        if (r.transaction) {
            // The decoded answer goes before the L file's text; if neither names a module, the
            // record keeps no module, number or signature.
            if (r.saleAnswer) {
                signer(r.saleAnswer->tpId, r.saleAnswer->tpIdNo);
                a.seqNo = r.saleAnswer->seqNo;
                a.signature = BytesToHex(r.saleAnswer->signature);
            } else if (const auto tpIdNo = r.l ? ModuleNumber(r.l->ChildText("tpIdNo")) : std::nullopt) {
                // In the L file only: its numbers and signature as written there.
                signer(fromL("tpId"), *tpIdNo);
                a.seqNo = DecimalOf(r.l->ChildText("seqNoTransaction"));
                a.signature = fromL("sig");
            }
            // Chosen apart from the answer above: a record can have its numbers from one source
            // and its date from the other.
            if (r.sale) {
                a.date = SqlDateOf(r.sale->date);
                a.time = SqlTimeOf(r.sale->time);
                a.operatorId = FromJournalText(r.sale->operatorId.value_or(""));
                a.training = r.sale->training;
                a.amounts = SaleAmounts(r.sale->containers);
            } else {
                // From the L file come just the date, time and operator; the amounts stay empty.
                a.date = SqlDateOf(fromL("date"));
                a.time = SqlTimeOf(fromL("time"));
                a.operatorId = FromJournalText(fromL("operatorId"));
            }
            if (r.items)
                a.items = Base64Encode(*r.items);
        } else {
            if (r.reportAnswer) {
                signer(r.reportAnswer->tpId, r.reportAnswer->tpIdNo);
                a.reportNo = r.reportAnswer->reportNo;
                a.firstSeq = r.reportAnswer->first;
                a.lastSeq = r.reportAnswer->last;
                a.currentSeq = r.reportAnswer->current;
                // A report's answer may come without a signature; the field then stays empty.
                if (r.reportAnswer->signature)
                    a.signature = BytesToHex(*r.reportAnswer->signature);
                a.amounts = ReportAmounts(r.reportAnswer->containers);
            } else if (const auto tpIdNo = r.l ? ModuleNumber(r.l->ChildText("tpIdNo")) : std::nullopt) {
                // As for a sale found in the L file alone, but with the report's number and its
                // range of transactions.
                signer(fromL("tpId"), *tpIdNo);
                a.reportNo = DecimalOf(r.l->ChildText("seqNoReport"));
                a.firstSeq = DecimalOf(r.l->ChildText("seqNoTransactionFirst"));
                a.lastSeq = DecimalOf(r.l->ChildText("seqNoTransactionLast"));
                a.currentSeq = DecimalOf(r.l->ChildText("seqNoTransaction"));
                a.signature = fromL("sig");
            }
            if (r.report) {
                a.date = SqlDateOf(r.report->date);
                a.time = SqlTimeOf(r.report->time);
                a.firstMonth = MonthOf(r.report->firstMonth);
                a.lastMonth = MonthOf(r.report->lastMonth);
            } else {
                a.date = SqlDateOf(fromL("date"));
                a.time = SqlTimeOf(fromL("time"));
            }
        }
        m_batch.pairs.back().records.push_back(std::move(pending));
    }

    void PairEnds(std::span<const Finding> findings) override
    {
        PendingPair& pending = m_batch.pairs.back();
        // A pair counts as closed when both files were there and none of the four findings tested
        // below turned up. Other findings, errors among them, are counted but leave it closed.
        bool closed = m_pairFiles.first && m_pairFiles.second;
        std::int64_t number = 0;
        for (const Finding& f : findings) {
            const bool error = f.severity == Severity::Error;
            (error ? pending.pair.errors : pending.pair.notices) += 1;
            // The pair's id is still 0, as the store has not given one yet; StorePair fills it in.
            // The findings are numbered from 1 within the pair, in the audit's order.
            pending.findings.push_back({0, ++number, error ? "error" : "notice", f.code, FromFileName(f.file),
                                        static_cast<std::int64_t>(f.record), f.message});
            if (f.code == finding::kNotClosed || f.code == finding::kBroken ||
                f.code == finding::kUnreadable || f.code == finding::kUnpairedFile)
                closed = false;
        }
        pending.pair.closed = closed;
    }

private:
    std::string Shown(const std::string& file) const
    {
        if (file.empty() || m_shownFrom.empty())
            return FromFileName(file);
        // Under /data, the file /data/may/x.xml is shown as may/x.xml. A file outside would start
        // with ".." and keeps its path as given.
        const fs::path relative = fs::path(file).lexically_relative(m_shownFrom);
        return FromFileName(relative.empty() || *relative.begin() == ".." ? file : relative.string());
    }

    // Returns the module's index in the batch, adding it when new. An index stays right while the
    // vector grows, where a pointer might not.
    std::size_t Module(ArchiveModule identity, const ModuleCertificate* certificate)
    {
        // Without a certificate the digest is empty, and the empty digest is part of the key: a
        // module seen both with and without its certificate has two entries.
        PendingModule module{std::move(identity), "", ""};
        if (certificate) {
            module.sha256 = BytesToHex(Sha256(certificate->Der()));
            module.certificate = Base64Encode(certificate->Der());
        }
        // The size before the push is the index the new entry will get; for a known key nothing is
        // added and the older index is returned.
        const auto [at, added] =
            m_modules.try_emplace({module.identity, module.sha256}, m_batch.modules.size());
        if (added)
            m_batch.modules.push_back(std::move(module));
        return at->second;
    }

    JournalBatch& m_batch;
    fs::path m_shownFrom;
    std::map<std::pair<ArchiveModule, std::string>, std::size_t> m_modules;
    std::pair<bool, bool> m_pairFiles; // the S and the L file were there
};

// Two states of one record: the same place, kind, numbers and signature (the items only
// where both files held them).
bool SameRecord(const ArchivedRecord& a, const ArchivedRecord& b)
{
    // Verdict, date and amounts are left out of the comparison: a difference there does not make
    // it another record.
    return a.index == b.index && a.transaction == b.transaction && a.seqNo == b.seqNo &&
           a.reportNo == b.reportNo && a.signature == b.signature &&
           (a.items.empty() || b.items.empty() || a.items == b.items);
}

// Every record of `part` is in `whole`. Both as RecordsOf gives them, in the order of
// their places: a record is looked for among those of its place only, not among all the
// pair's records, which grows with the square of a day's sales under the store's lock.
bool Within(const std::vector<ArchivedRecord>& part, const std::vector<ArchivedRecord>& whole)
{
    for (const ArchivedRecord& r : part) {
        // The binary search needs `whole` sorted by index. Several records may share a place, and
        // one match among them is enough. An empty `part` is in any `whole`.
        const auto place = std::ranges::equal_range(whole, r.index, {}, &ArchivedRecord::index);
        if (std::ranges::none_of(place, [&](const ArchivedRecord& w) { return SameRecord(r, w); }))
            return false;
    }
    return true;
}

// Runs inside the transaction its caller opened and ends it in no case: on a failure, and for a
// known pair, the caller has to roll back. `records` counts the rows added.
Result<PairStored> StorePair(ArchiveStore& store, const JournalBatch& batch, const PendingPair& pending,
                             std::int64_t& records)
{
    using R = Result<PairStored>;
    // The same bytes handed in again are found by their digest before anything is written.
    const auto known = store.PairWithDigest(pending.pair.digest);
    if (!known)
        return R::FailureOf(known);
    if (*known)
        return PairStored::Known;
    // Module ids are read or made in this transaction: a rollback takes new ones along.
    std::map<std::size_t, std::int64_t> ids;
    const auto idOf = [&](std::size_t module) -> Result<std::int64_t> {
        if (const auto found = ids.find(module); found != ids.end())
            return found->second;
        const PendingModule& m = batch.modules[module];
        auto id = store.ModuleId(m.identity, m.sha256, m.certificate);
        // Only an id that was really got is remembered. Records of one module then cost a single
        // lookup in each pair.
        if (id)
            ids[module] = *id;
        return id;
    };
    ArchivedPair pair = pending.pair;
    if (pending.module) {
        const auto id = idOf(*pending.module);
        if (!id)
            return R::FailureOf(id);
        pair.moduleId = *id;
    }
    // The pair goes first, as its records and findings carry the id the store gives it here.
    const auto pairId = store.AddPair(pair);
    if (!pairId)
        return R::FailureOf(pairId);
    pair.id = *pairId;
    for (const PendingRecord& r : pending.records) {
        ArchivedRecord record = r.record;
        record.pairId = pair.id;
        if (r.module) {
            const auto id = idOf(*r.module);
            if (!id)
                return R::FailureOf(id);
            record.moduleId = *id;
        }
        if (Status s = store.AddRecord(record); !s)
            return R::FailureOf(s);
        ++records;
    }
    for (ArchivedFinding f : pending.findings) {
        f.pairId = pair.id;
        if (Status s = store.AddFinding(f); !s)
            return R::FailureOf(s);
    }
    // Comes last because Reconcile reads this pair's records back from the store, where they must
    // be complete.
    const auto placed = Reconcile(store, pair);
    // The rows stay stored, but the pair that stands holds the same records; counting them here
    // would count them twice.
    if (placed && *placed == PairStored::Joined)
        records = 0;
    return placed;
}

} // namespace

JournalBatch ReadJournals(const std::vector<fs::path>& paths, AuditOptions options)
{
    JournalBatch batch;
    // The observer is a local object: the options are this function's own copy, so the pointer to
    // it does not get back to the caller.
    BatchCollector collector(batch, options.shownFrom);
    options.observer = &collector;
    batch.audit = AuditJournals(paths, options);
    return batch;
}

// Compares a pair just stored with the current pairs of the same module and name. A state whose
// records all appear in another is superseded by it; states that each hold something the other
// lacks stay current side by side. It needs the pair's id and records in the store, and the
// caller's transaction around it.
Result<PairStored> Reconcile(ArchiveStore& store, const ArchivedPair& pair)
{
    using R = Result<PairStored>;
    if (!pair.moduleId)
        return PairStored::New;
    auto others = store.CurrentPairs(*pair.moduleId, pair.name);
    if (!others)
        return R::FailureOf(others);
    std::optional<std::vector<ArchivedRecord>> mine;
    PairStored placed = PairStored::New;
    for (const ArchivedPair& other : *others) {
        // The pair was added before this call and so can be among the current ones itself.
        if (other.id == pair.id)
            continue;
        // Read when the first other pair turns up, and once: most of the cost is spared where
        // there is nothing to compare.
        if (!mine) {
            auto read = store.RecordsOf(pair.id);
            if (!read)
                return R::FailureOf(read);
            mine = std::move(read).value();
        }
        auto theirs = store.RecordsOf(other.id);
        if (!theirs)
            return R::FailureOf(theirs);
        // If the other holds records 1 to 40 and this pair the same and 41 to 55, only `replaces`
        // is true and the other gives way. The other way round, only `within` is true and this
        // pair gives way. With equal records both are true: this pair gives way just when the
        // other is closed and it is not.
        const bool replaces = Within(*theirs, *mine);
        const bool within = Within(*mine, *theirs);
        // Of two that hold the same records, the closed one stands; else the one handed in last.
        if (replaces && (!within || !other.closed || pair.closed)) {
            if (Status s = store.Supersede(other.id, pair.id); !s)
                return R::FailureOf(s);
            placed = PairStored::Replaced;
        } else if (within) {
            if (Status s = store.Supersede(pair.id, other.id); !s)
                return R::FailureOf(s);
            // The search ends here, as this pair is no longer current itself. Pairs it replaced
            // earlier in the loop stay superseded by it.
            return PairStored::Joined;
        }
    }
    return placed;
}

// Works through the batch pair by pair, so one that cannot be stored does not undo those before it
// or stop those after it. What went wrong is kept in that pair's entry of the summary, and the
// function itself returns no failure.
ImportSummary StoreJournals(ArchiveStore& store, JournalBatch batch)
{
    ImportSummary summary;
    summary.audit = std::move(batch.audit);
    std::int64_t stored = 0;
    for (const PendingPair& pending : batch.pairs) {
        StoredPair& out = summary.pairs.emplace_back();
        out.name = pending.pair.name;
        out.sFile = pending.pair.sFile;
        out.lFile = pending.pair.lFile;
        out.errors = pending.pair.errors;
        out.notices = pending.pair.notices;
        std::int64_t records = 0;
        Status done = store.BeginWrite();
        if (done) {
            const auto placed = StorePair(store, batch, pending, records);
            if (!placed) {
                done = store.Rollback(Status::FailureOf(placed));
            } else if (*placed == PairStored::Known) {
                out.outcome = PairStored::Known;
                // Nothing was written for a known pair, but its transaction is still open and has
                // to end before the next one begins.
                done = store.Rollback(Status());
            } else if (Status committed = store.Commit(); !committed) {
                // A commit that fails may leave the transaction open, so it is rolled back like
                // any other failure.
                done = store.Rollback(std::move(committed));
            } else {
                // Outcome and count are set after the commit has succeeded, so the summary does
                // not report rows that were rolled back.
                out.outcome = *placed;
                out.records = records;
                stored += records;
            }
        }
        // Covers a failed begin, store, commit or rollback alike. It comes after the outcomes set
        // above and overrides them: a known pair whose rollback fails is reported as not stored.
        if (!done) {
            out.outcome = PairStored::NotStored;
            out.why = done.error();
        }
    }
    // Stored already: statistics that cannot be had cost speed, not data.
    if (stored >= kAnalyzeAfter)
        summary.statistics = store.Analyze();
    return summary;
}

ImportSummary ImportJournals(ArchiveStore& store, const std::vector<fs::path>& paths, AuditOptions options)
{
    // Reading is finished before the first transaction opens, so the audit does not keep the store
    // locked.
    return StoreJournals(store, ReadJournals(paths, std::move(options)));
}

int ImportSummary::Count(PairStored outcome) const
{
    return static_cast<int>(
        std::count_if(pairs.begin(), pairs.end(), [&](const StoredPair& p) { return p.outcome == outcome; }));
}

int ImportSummary::Stored() const
{
    // Joined pairs count as stored, since their rows are in the archive; known ones and failures
    // do not.
    return Count(PairStored::New) + Count(PairStored::Replaced) + Count(PairStored::Joined);
}

std::int64_t ImportSummary::Records() const
{
    std::int64_t records = 0;
    // Pairs that joined another, were known or failed add 0 here.
    for (const StoredPair& p : pairs)
        records += p.records;
    return records;
}

namespace {

// These words are part of the JSON answer, so changing one changes what its readers receive.
const char* OutcomeText(PairStored outcome)
{
    switch (outcome) {
    case PairStored::New:
        return "new";
    case PairStored::Replaced:
        return "replaced";
    case PairStored::Joined:
        return "joined";
    case PairStored::Known:
        return "known";
    case PairStored::NotStored:
        break;
    }
    return "not-stored";
}

} // namespace

std::string HandInAnswerJson(const ImportSummary& s)
{
    JsonWriter json;
    json.BeginObject();
    // One pair that failed decides the verdict, even when others were stored. "stored" comes next,
    // and "known" remains when nothing was stored and nothing failed.
    json.Key("verdict").String(s.Count(PairStored::NotStored) > 0 ? "not-stored"
                               : s.Stored() > 0                   ? "stored"
                                                                  : "known");
    // Asked for without reasons, so the store's own error text about its statistics does not go
    // out with the answer.
    json.Key("message").String(ImportText(s, false));
    // The audit's result stands apart from the verdict: a pair with errors is stored all the same,
    // with its findings.
    json.Key("passed").Bool(s.audit.Passed());
    json.Key("records").Number(s.Records());
    json.Key("errors").Number(static_cast<std::int64_t>(s.audit.Errors()));
    json.Key("pairs").BeginArray();
    for (const StoredPair& p : s.pairs) {
        json.BeginObject().Key("name").String(p.name).Key("stored").String(OutcomeText(p.outcome));
        json.Key("records").Number(p.records).Key("errors").Number(p.errors).Key("notices").Number(p.notices);
        json.EndObject();
    }
    json.EndArray().Key("findings").BeginArray();
    for (const Finding& f : s.audit.findings) {
        json.BeginObject()
            .Key("severity")
            .String(f.severity == Severity::Error ? "error" : "notice")
            .Key("code")
            .String(f.code)
            .Key("file")
            .String(FromFileName(f.file))
            .Key("record")
            .Number(static_cast<std::int64_t>(f.record))
            .Key("message")
            .String(f.message)
            .EndObject();
    }
    json.EndArray().EndObject();
    return json.Text() + "\n";
}

std::string ImportText(const ImportSummary& s, bool withReasons)
{
    // Just 1 takes the singular, so 0 reads "0 records".
    const auto plural = [](std::int64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // One new pair of 55 records gives "stored 1 journal pair (55 records)". The parts below are
    // added when their count is above 0.
    std::string text = "stored " + plural(s.Stored(), "journal pair", "journal pairs") + " (" +
                       plural(s.Records(), "record", "records") + ")";
    if (const int replaced = s.Count(PairStored::Replaced); replaced > 0)
        text += ", " + plural(replaced, "in place of an earlier state", "in place of earlier states");
    if (const int joined = s.Count(PairStored::Joined); joined > 0)
        text += ", " + plural(joined, "earlier state", "earlier states") +
                " of a pair stored before, its records counted there";
    if (const int known = s.Count(PairStored::Known); known > 0)
        text += ", " + plural(known, "pair was", "pairs were") + " stored before";
    if (const int failed = s.Count(PairStored::NotStored); failed > 0)
        text += "; " + plural(failed, "pair", "pairs") + " not stored";
    // The reason is added on request; the hint about slow lookups appears either way.
    if (!s.statistics)
        text += "; the archive's statistics were not refreshed, so lookups may be slow" +
                (withReasons ? ": " + s.statistics.error() : std::string());
    return text;
}

} // namespace kasse
