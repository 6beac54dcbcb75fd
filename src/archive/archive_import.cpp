/*
 * Runs the journal audit with an observer that writes what the audit reports into the archive. For
 * each pair the observer first adds the pair itself, whose digest decides whether it is new, then
 * its records, then its findings and their counts. All of this lies in one database transaction,
 * so one storage error undoes the whole import. After the first such error the audit still runs
 * on, but the observer stores nothing more, and the error is returned at the end.
 */
#include "archive_import.h"

#include "core/amounts.h"
#include "core/base_codec.h"
#include "verify/decimal_digits.h"
#include "verify/json_writer.h"
#include "verify/signature_check.h"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace kasse {

namespace {

namespace fs = std::filesystem;

// Records stored in one import beyond which the planner's statistics are renewed.
constexpr int kAnalyzeAfter = 5000;

// Text that DecimalDigits does not accept gives no value. The callers decide what that means: a
// pair's module number falls back to 0, a record's sequence number stays missing.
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
        // The mark starts each file and the length ends it, so bytes cannot move from one file to
        // the other without changing the digest. An S file "ab" without an L file is hashed as
        // "|ab2|", with an empty L file as "|ab2|0".
        sha.Update("|", 1);
        if (file->empty())
            continue;
        std::ifstream in(*file, std::ios::binary);
        std::vector<char> piece(1 << 20);
        std::uint64_t total = 0;
        while (in) {
            // The last read usually comes up short and sets the stream's fail state, yet gcount
            // still tells how much arrived. A file of 1500000 bytes is read as 1048576 and 451424
            // bytes, then the loop ends.
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            const auto got = static_cast<std::size_t>(in.gcount());
            sha.Update(piece.data(), got);
            total += got;
        }
        const std::string length = std::to_string(total);
        sha.Update(length.data(), length.size());
    }
    return BytesToHex(sha.Final());
}

// The current time in UTC, cut to whole seconds. The fields have fixed widths with the largest
// unit first, so sorting these texts sorts by time.
std::string NowText()
{
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return text;
}

const char* VerdictText(RecordVerdict verdict)
{
    // There is no default case, so a compiler can warn when a new verdict is not handled here.
    switch (verdict) {
    case RecordVerdict::Valid:
        return "valid";
    case RecordVerdict::Invalid:
        return "invalid";
    case RecordVerdict::Unsigned:
        break;
    }
    return "unsigned";
}

// One entry per VAT container, parted by ';', with number, rate in hex, turnover, negative
// turnover and VAT. A missing optional value leaves its place empty but keeps the colons, so the
// position still tells the field: container 1 with rate bytes 0x19 0x00, turnover 1190 and VAT 190
// gives "1:1900:1190::190".
std::string ContainersText(const std::vector<VatContainerFields>& containers)
{
    std::string text;
    for (const VatContainerFields& c : containers) {
        if (!text.empty())
            text += ';';
        text += std::to_string(c.number) + ':' + BytesToHex(c.rate) + ':' + std::to_string(c.turnover) + ':' +
                (c.turnoverNeg ? std::to_string(*c.turnoverNeg) : "") + ':' +
                (c.vat ? std::to_string(*c.vat) : "");
    }
    return text;
}

// Two members steer the callbacks. m_pairId is set only while a newly stored pair is being
// reported, and m_failed keeps the first storage error. The store and the summary are held by
// reference and must outlive the writer.
class ArchiveWriter final : public AuditObserver
{
public:
    ArchiveWriter(ArchiveStore& store, ImportSummary& summary) : m_store(store), m_summary(summary) {}

    const Status& Failed() const { return m_failed; }

    void PairStarts(const AuditedPair& pair) override
    {
        // Cleared first, so that records of this pair can never be filed under the one before it.
        m_pairId.reset();
        if (!m_failed)
            return;
        ArchivedPair stored;
        stored.digest = PairDigest(pair.sFile, pair.lFile);
        stored.sFile = FromFileName(fs::path(pair.sFile).filename().string());
        stored.lFile = FromFileName(fs::path(pair.lFile).filename().string());
        if (pair.params && pair.params->present)
            stored.module = {FromJournalText(pair.params->tpId), DecimalOf(pair.params->tpIdNo).value_or(0)};
        stored.importedAt = NowText();
        auto id = m_store.AddPair(stored);
        if (!id) {
            m_failed = Status::Failure(id.error());
            return;
        }
        m_pairId = *id;
        // No id means that the digest is in the archive already. m_pairId then stays empty, which
        // makes RecordChecked and PairEnds skip this pair.
        if (!m_pairId) {
            ++m_summary.pairsKnown;
            return;
        }
        ++m_summary.pairsStored;
        // Certificates are filed by module, so one without a module name could not be found again
        // and is not kept.
        if (pair.certificate && !stored.module.tpId.empty())
            Keep(m_store.AddCertificate(stored.module, pair.certificate->Fingerprint(),
                                        Base64Encode(pair.certificate->Der())));
    }

    void RecordChecked(const AuditedRecord& r) override
    {
        if (!m_pairId || !m_failed)
            return;
        ArchivedRecord a;
        a.pairId = *m_pairId;
        a.index = static_cast<std::int64_t>(r.index);
        a.transaction = r.transaction;
        a.verdict = VerdictText(r.verdict);
        const auto fromL = [&](const char* name) {
            return r.l ? r.l->ChildText(name).value_or("") : std::string();
        };
        if (r.transaction) {
            // The parsed answer comes first. Without it the L record's own fields serve, but only
            // if tpIdNo is a decimal number; otherwise the record is stored without module and
            // sequence number.
            if (r.saleAnswer) {
                a.module = ArchiveModule{FromJournalText(r.saleAnswer->tpId), r.saleAnswer->tpIdNo};
                a.seqNo = r.saleAnswer->seqNo;
                a.signature = BytesToHex(r.saleAnswer->signature);
            } else if (const auto tpIdNo = r.l ? DecimalOf(r.l->ChildText("tpIdNo")) : std::nullopt) {
                a.module = ArchiveModule{FromJournalText(fromL("tpId")), *tpIdNo};
                a.seqNo = DecimalOf(r.l->ChildText("seqNoTransaction"));
            }
            if (r.sale) {
                a.date = r.sale->date;
                a.time = r.sale->time;
                a.operatorId = FromJournalText(r.sale->operatorId.value_or(""));
                a.training = r.sale->training;
                a.containers = ContainersText(r.sale->containers);
            } else {
                a.date = fromL("date");
                a.time = fromL("time");
                a.operatorId = FromJournalText(fromL("operatorId"));
            }
            if (r.items)
                a.items = Base64Encode(*r.items);
        } else {
            if (r.reportAnswer) {
                a.module = ArchiveModule{FromJournalText(r.reportAnswer->tpId), r.reportAnswer->tpIdNo};
                a.reportNo = r.reportAnswer->reportNo;
                a.firstSeq = r.reportAnswer->first;
                a.lastSeq = r.reportAnswer->last;
                a.currentSeq = r.reportAnswer->current;
                if (r.reportAnswer->signature)
                    a.signature = BytesToHex(*r.reportAnswer->signature);
            }
            if (r.report) {
                a.date = r.report->date;
                a.time = r.report->time;
                if (r.report->firstMonth)
                    a.months = *r.report->firstMonth + "-" + r.report->lastMonth.value_or("");
            } else {
                a.date = fromL("date");
                a.time = fromL("time");
            }
        }
        Keep(m_store.AddRecord(a));
        // Counts records handed to the store, which may still be queued there. If storing them
        // fails later, the import fails and this count is not returned.
        ++m_summary.records;
    }

    void PairEnds(std::span<const Finding> findings) override
    {
        if (!m_pairId || !m_failed)
            return;
        std::int64_t errors = 0;
        std::int64_t number = 0;
        // Findings are numbered from 1 in the audit's order. Whatever is not an error counts as a
        // notice: five findings with two errors are stored as 2 and 3.
        for (const Finding& f : findings) {
            const bool error = f.severity == Severity::Error;
            errors += error ? 1 : 0;
            Keep(m_store.AddFinding({*m_pairId, ++number, error ? "error" : "notice", f.code,
                                     FromFileName(fs::path(f.file).filename().string()),
                                     static_cast<std::int64_t>(f.record), f.message}));
        }
        Keep(m_store.SetPairCounts(*m_pairId, errors, number - errors));
    }

private:
    // Keeps the first failure only, since later ones are often just its consequence.
    void Keep(Status status)
    {
        if (m_failed && !status)
            m_failed = std::move(status);
    }

    ArchiveStore& m_store;
    ImportSummary& m_summary;
    std::optional<std::int64_t> m_pairId;
    Status m_failed;
};

} // namespace

Result<ImportSummary> ImportJournals(ArchiveStore& store, const std::vector<fs::path>& paths,
                                     AuditOptions options)
{
    using R = Result<ImportSummary>;
    ImportSummary summary;
    ArchiveWriter writer(store, summary);
    // Replaces any observer the caller had set in the options.
    options.observer = &writer;
    // One transaction: what is handed in together is stored together or not at all.
    if (Status s = store.Begin(); !s)
        return R::Failure(s.error());
    summary.audit = AuditJournals(paths, options);
    if (!writer.Failed())
        return R::Failure(store.Rollback(writer.Failed()).error());
    // Commit also sends the records still queued, so an insert can fail here too; the rollback
    // then undoes the pairs already added.
    if (Status s = store.Commit(); !s)
        return R::Failure(store.Rollback(std::move(s)).error());
    // Stored already: statistics that cannot be had cost speed, not data.
    if (summary.records >= kAnalyzeAfter)
        summary.statistics = store.Analyze();
    return summary;
}

// The part on known pairs appears only when there are some, as in "stored 2 journal pairs (14
// records), 1 pair was stored before". The part on statistics appears only after a failed refresh.
std::string ImportText(const ImportSummary& s)
{
    const auto plural = [](int n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string text = "stored " + plural(s.pairsStored, "journal pair", "journal pairs") + " (" +
                       plural(s.records, "record", "records") + ")";
    if (s.pairsKnown > 0)
        text += ", " + plural(s.pairsKnown, "pair was", "pairs were") + " stored before";
    if (!s.statistics)
        text +=
            "; the archive's statistics were not refreshed, so lookups may be slow: " + s.statistics.error();
    return text;
}

} // namespace kasse
