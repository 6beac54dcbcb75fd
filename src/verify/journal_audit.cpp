/*
 * Checks register journals: their signatures, the match between signed S records and plain L
 * records, and each module's numbers, reports and dates across journals. AuditJournals runs
 * Collect, which groups files into sorted pairs, then KnowCertificates, then AuditPair for one
 * pair after another. AuditRecords steps through both files of a pair together and passes records
 * to AuditTransaction or AuditReport, which add findings and counts to one JournalAudit. The last
 * number, open period and latest moment of a module live on in the Auditor between pairs, so the
 * results depend on the order of the pairs.
 */
#include "journal_audit.h"

#include "core/base_codec.h"
#include "core/decimal_digits.h"
#include "core/digest.h"
#include "core/json_writer.h"
#include "core/numbers.h"
#include "protocol/big_endian.h"
#include "protocol/identifier.h"
#include "protocol/record_readers.h"
#include "record_leaves.h"
#include "sale_elements.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <system_error>

namespace kasse {

namespace {

namespace fs = std::filesystem;

// One unit of the audit. Collect fills either s and l, where one may be missing, or `lone` by
// itself. For a lone file date and run stay 0, and the key alone decides its place among the other
// lone files.
struct PairFiles
{
    std::optional<fs::path> s;
    std::optional<fs::path> l;
    std::optional<fs::path> lone; // a file not named as the register names journals
    bool named = false;
    int date = 0; // yymmdd
    int run = 0;
    std::string key;
};

std::string Joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

// Gives none for a missing text, for one that is no decimal and for a value above 4294967295, so
// that the cast to 32 bits never cuts a number short.
std::optional<std::uint32_t> SequenceNumber(const std::optional<std::string>& text)
{
    const auto value = DecimalDigits(text, 10);
    return !value || *value > 0xFFFFFFFFull
               ? std::nullopt
               : std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value));
}

std::string ModuleName(const std::string& tpId, std::uint32_t tpIdNo)
{
    return FromJournalText(tpId) + " " + std::to_string(tpIdNo);
}

// `minute` counts from 1970-01-01 00:00. For -1 the day is -((1 + 1439) / 1440) = -1 and the
// minute within it is -1 + 1440 = 1439, shown as 1969-12-31 23:59. Plain division would give day 0
// and a negative time.
std::string DateTimeText(std::int64_t minute)
{
    using namespace std::chrono;
    // Whole days rounded down, so that years before 1970 show right too.
    const std::int64_t dayNumber = minute >= 0 ? minute / 1440 : -((-minute + 1439) / 1440);
    const year_month_day ymd{sys_days{days{dayNumber}}};
    const std::int64_t inDay = minute - dayNumber * 1440;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(inDay / 60), static_cast<int>(inDay % 60));
    return text;
}

// Where a record stands, for messages that point back at an earlier one: the file as the
// findings name it, with its folder, since every register names its files alike.
struct Place
{
    std::string file;
    std::size_t record = 0;

    std::string Text() const { return FromFileName(file) + " record " + std::to_string(record); }
};

// A pair that ended without its closing tag: the register stopped there, and the record it
// was writing (at most one, signed or not) may be missing after it.
struct CrashSlot
{
    std::size_t pair = 0; // its place in the audit's order
    std::string file;
};

// One module: its identity and the certificate it signs with, so that two modules that
// claim one identity are two modules.
struct ModuleTrack
{
    std::string name; // "tpId tpIdNo", Windows-1252
    std::optional<std::uint32_t> lastSeq;
    Place lastSeqPlace;
    // The pair that held lastSeq. A crash in that pair or a later one can explain numbers missing
    // after lastSeq; an earlier crash cannot.
    std::size_t lastSeqPair = 0;
    std::optional<std::uint32_t> lastReport;
    Place lastReportPlace;
    std::size_t lastReportPair = 0;
    // Sales since the last report that closed a period, as far as these journals show.
    bool periodStartSeen = false;
    bool periodStartLost = false; // a report went missing in a crash: it may have closed one
    // The lowest and highest sale number of the open period. Between records both are set or both
    // are empty, so code that finds periodHigh set may read periodLow as well.
    std::optional<std::uint32_t> periodLow;
    std::optional<std::uint32_t> periodHigh;
    // The latest moment of the module's records, which never goes back by more than the
    // tolerance; each module keeps its own clock.
    std::optional<std::int64_t> latest;
    Place latestPlace;
    // In ascending order of pair, because a slot is appended when its pair ends. TakeCrashes
    // relies on that order.
    std::vector<CrashSlot> crashes; // not yet taken by a gap
    bool toldShared = false;        // that another module has the same identity
};

// What the records of one pair share while AuditPair runs. Nothing in it carries over to the next
// pair; what must last longer belongs in ModuleTrack.
struct PairContext
{
    std::string sFile;
    std::string lFile;
    JournalParams params;
    std::optional<ModuleCertificate> certificate;
    // Why there is no own certificate. It is no finding by itself: Verify adds it to its message
    // once a signature turns up that has no candidate certificate.
    std::string certificateProblem;
    // This flag and the three after it limit a finding to one per pair, since its cause would
    // otherwise be told again for record after record.
    bool reportedNoCertificate = false;
    bool reportedUntrusted = false;
    bool reportedMismatch = false;
    bool reportedOther = false;
    // Decides which module gets the crash slot when the pair was not closed; PairModule stands in
    // while this is empty.
    std::string lastModule; // of the last record with a number
};

// What one record's own checks found.
struct RecordOutcome
{
    // An error outweighs `verified`. With neither set the record counts as unsigned, which is not
    // an error.
    bool error = false;
    bool verified = false;
    const ModuleCertificate* signer = nullptr; // the certificate the signature verified with
};

// Where one record of the pair stands and what its checks found so far.
struct RecordScope
{
    // A side that is missing gets offset 0. The certificate pointer refers into ctx, so the
    // context has to outlive the scope.
    RecordScope(const XmlElement* s, const XmlElement* l, Place where, const PairContext& ctx)
        : place(std::move(where)), sOffset(s ? s->offset : 0), lOffset(l ? l->offset : 0),
          certificate(ctx.certificate ? &*ctx.certificate : nullptr)
    {
    }

    RecordOutcome outcome;
    Place place;
    std::size_t sOffset;
    std::size_t lOffset;
    // Of the module that signed it (Auditor::ModuleOf); the pair's own until that is known.
    const ModuleCertificate* certificate;
};

// Holds what lasts over the whole audit: the module tracks, the journals' certificates and the
// place of the current pair. One object serves one audit, since nothing resets these between runs.
class Auditor
{
public:
    Auditor(const AuditOptions& options, JournalAudit& audit) : m_options(options), m_audit(audit) {}

    std::vector<PairFiles> Collect(const std::vector<fs::path>& paths);
    void FindJournalFiles(const fs::path& folder, std::vector<fs::path>& found, std::error_code& ec,
                          bool given);
    void KnowCertificates(const std::vector<PairFiles>& pairs);
    void AuditPair(const PairFiles& files);

private:
    // The one way findings enter the audit, so that each file name passes through Shown. It leaves
    // the verdict of a record alone; Error is for findings that make a record invalid.
    void Add(Severity severity, const char* code, const std::string& file, std::size_t record,
             std::size_t offset, std::string message)
    {
        m_audit.findings.push_back({severity, code, Shown(file), record, offset, std::move(message)});
    }
    // A file as findings name it: as given or found, or below AuditOptions::shownFrom.
    std::string Shown(const std::string& file) const;
    // Adds the finding and marks the record as failed in one step. It has to be called before
    // Count takes the verdict, or the finding and the counts would disagree.
    void Error(RecordOutcome& outcome, const char* code, const std::string& file, std::size_t record,
               std::size_t offset, std::string message)
    {
        outcome.error = true;
        Add(Severity::Error, code, file, record, offset, std::move(message));
    }

    void AuditRecords(JournalReader* s, JournalReader* l, PairContext& ctx);
    void AuditTransaction(const XmlElement* s, const XmlElement* l, std::size_t index, PairContext& ctx);
    void AuditReport(const XmlElement* s, const XmlElement* l, std::size_t index, PairContext& ctx);
    void Verify(const Bytes& data, const Bytes& signature, const std::string& tpId, std::uint32_t tpIdNo,
                std::size_t index, std::size_t offset, PairContext& ctx, RecordOutcome& outcome);
    RecordVerdict Count(const RecordOutcome& outcome);

    // The module of a record signed by tpId tpIdNo: with the certificate its signature
    // verified with, else the pair's own when zemParams names that module. Tells the
    // first time two certificates claim one identity.
    std::string ModuleOf(const std::string& tpId, std::uint32_t tpIdNo, const RecordOutcome& outcome,
                         const PairContext& ctx, RecordScope& scope);
    // The module zemParams names, for records that name none; empty without zemParams.
    std::string PairModule(const PairContext& ctx);
    void Transaction(const std::string& module, std::uint32_t seqNo, const Place& place, std::size_t offset);
    void Report(const std::string& module, const ReportResponseFields& r, bool span, const Place& place,
                std::size_t offset);
    void Moment(const std::string& module, const std::string& date, const std::string& time,
                const Place& place, std::size_t offset);
    // The record's moment from its signed request where there is one, else from the L record.
    void RecordMoment(const std::string& module, const std::string* date, const std::string* time,
                      const XmlElement* l, const RecordScope& scope);
    // Takes `count` crash slots of the module that lie at or after pair `since`: the
    // numbers missing there were lost when the register stopped. The first slot taken, or
    // none (and nothing taken) when too few are there.
    std::optional<CrashSlot> TakeCrashes(ModuleTrack& track, std::size_t since, std::uint64_t count);
    void Malformed(RecordScope& scope, const PairContext& ctx, const std::string& message)
    {
        Error(scope.outcome, finding::kMalformedRecord, ctx.sFile, scope.place.record, scope.sOffset,
              message);
    }

    // Both are references to objects of the caller, which must live as long as the auditor.
    const AuditOptions& m_options;
    JournalAudit& m_audit;
    // Filled by KnowCertificates before the first pair is audited and not changed after that,
    // because Verify and RecordOutcome keep pointers into it.
    CertificateStore m_journalCertificates;
    // Keyed by identity, a line break and the certificate's fingerprint, which is empty where no
    // certificate is known. References to a track stay good while other modules are added, as
    // std::map does not move its elements.
    std::map<std::string, ModuleTrack> m_modules;
    // Per identity the first certificate seen with it, and where.
    std::map<std::string, std::pair<std::string, Place>> m_identities;
    // Counts from 1, raised at the start of each AuditPair. Crash slots and the pair numbers in
    // ModuleTrack are compared on this scale.
    std::size_t m_pair = 0; // the place of the pair being audited in the audit's order
};

// The journal files of a folder and of every folder in it, so that a folder of registers'
// data folders gives every register's journals. Links to folders are not followed, so no
// folder is read twice. A folder inside that cannot be read is told and left out.
void Auditor::FindJournalFiles(const fs::path& folder, std::vector<fs::path>& found, std::error_code& ec,
                               bool given)
{
    std::vector<fs::path> folders;
    // An error ends the loop but keeps the files found before it. For the folder the caller named,
    // ec is handed back for the caller to report; for a folder further down it becomes a notice
    // here.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_symlink(typeError))
            typeError.clear();
        else if (it->is_directory(typeError))
            folders.push_back(it->path());
        // is_regular_file follows links, so a link to a journal file is taken although a link to a
        // folder is not entered.
        if (it->is_regular_file(typeError) && IsJournalFileName(it->path().filename().string()))
            found.push_back(it->path());
    }
    if (ec && !given) {
        Add(Severity::Notice, finding::kUnreadable, folder.string(), 0, 0,
            "the folder cannot be read: " + ec.message() + "; journals in it are not checked");
        ec.clear();
        return;
    }
    std::sort(folders.begin(), folders.end());
    for (const fs::path& inner : folders) {
        // Each inner folder gets an error code of its own, so that its failure does not overwrite
        // `ec`, which still speaks of the folder the caller asked about.
        std::error_code innerError;
        FindJournalFiles(inner, found, innerError, false);
    }
}

std::vector<PairFiles> Auditor::Collect(const std::vector<fs::path>& paths)
{
    // Keyed by absolute path, so that a file given twice, or once directly and once through its
    // folder, ends up in one pair and is not audited as a repeat of itself.
    std::map<std::string, PairFiles> byKey;
    const auto add = [&](const fs::path& path) {
        const std::string name = path.filename().string();
        std::error_code ec;
        const fs::path absolute = fs::absolute(path, ec).lexically_normal();
        // A name of another form has no partner that could be worked out, so its whole path is the
        // key and it forms a unit alone.
        if (!IsJournalFileName(name)) {
            PairFiles& pair = byKey[absolute.string()];
            pair.key = absolute.string();
            pair.lone = path;
            return;
        }
        std::string base = name;
        // The fixed positions rely on IsJournalFileName having accepted the name: characters 0 to
        // 5 are the date, 15 and 16 the run, 17 the letter S or L. Without that letter both files
        // of a pair have the same base name and so the same key.
        const char kind = base[17];
        base.erase(17, 1);
        PairFiles& pair = byKey[(absolute.parent_path() / base).string()];
        pair.key = (absolute.parent_path() / base).string();
        pair.named = true;
        pair.date = std::stoi(name.substr(0, 6));
        pair.run = std::stoi(name.substr(15, 2));
        (kind == 'S' ? pair.s : pair.l) = path;
    };

    for (const fs::path& path : paths) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (fs::is_directory(status)) {
            std::vector<fs::path> found;
            FindJournalFiles(path, found, ec, true);
            // After a read error the journals found up to then are still audited below; the
            // finding tells that the list may not be whole.
            if (ec)
                Add(Severity::Error, finding::kUnreadable, path.string(), 0, 0,
                    "the folder cannot be read: " + ec.message());
            else if (found.empty())
                Add(Severity::Error, finding::kUnreadable, path.string(), 0, 0,
                    "the folder holds no journal files");
            for (const fs::path& file : found)
                add(file);
        } else if (fs::exists(status)) {
            add(path);
            // A file given by itself brings its partner along when that lies in the same folder.
            // Otherwise the pair would be reported as lacking a file that is there.
            const std::string name = path.filename().string();
            if (IsJournalFileName(name)) {
                std::string partner = name;
                partner[17] = name[17] == 'S' ? 'L' : 'S';
                const fs::path partnerPath = path.parent_path() / partner;
                if (fs::exists(partnerPath, ec))
                    add(partnerPath);
            }
        } else {
            Add(Severity::Error, finding::kUnreadable, path.string(), 0, 0, "no such file or folder");
        }
    }

    std::vector<PairFiles> pairs;
    for (auto& [key, pair] : byKey)
        pairs.push_back(std::move(pair));
    // Date and run order; files named otherwise after them.
    std::stable_sort(pairs.begin(), pairs.end(), [](const PairFiles& a, const PairFiles& b) {
        // The order matters beyond display: sequence, report and date checks compare a pair with
        // those audited before it. The key comes last so that pairs of several registers with the
        // same date and run have a settled order too.
        if (a.named != b.named)
            return a.named;
        if (a.date != b.date)
            return a.date < b.date;
        if (a.run != b.run)
            return a.run < b.run;
        return a.key < b.key;
    });
    return pairs;
}

// Runs over all pairs before the first is audited, so that a record can be verified with a
// certificate that only a later journal holds.
void Auditor::KnowCertificates(const std::vector<PairFiles>& pairs)
{
    for (const PairFiles& pair : pairs) {
        for (const auto& file : {pair.s, pair.l, pair.lone}) {
            if (file)
                m_journalCertificates.AddJournalFile(*file);
        }
    }
}

// The error is asked first: a record whose signature verifies but whose L partner differs counts
// as invalid, not as valid. Each record is to be counted once, after its own checks are done.
RecordVerdict Auditor::Count(const RecordOutcome& outcome)
{
    if (outcome.error) {
        ++m_audit.counts.invalid;
        return RecordVerdict::Invalid;
    }
    if (outcome.verified) {
        ++m_audit.counts.valid;
        return RecordVerdict::Valid;
    }
    ++m_audit.counts.unsigned_;
    return RecordVerdict::Unsigned;
}

void Auditor::AuditPair(const PairFiles& files)
{
    ++m_audit.counts.pairs;
    ++m_pair;
    // Findings from here on belong to this pair, and PairEnds gets just that tail of the list.
    // What Collect found stands before it and is not passed to the observer.
    const std::size_t firstFinding = m_audit.findings.size();
    PairContext ctx;
    // A pair none of whose files reads is still told, with its findings.
    const auto unreadable = [&] {
        if (!m_options.observer)
            return;
        m_options.observer->PairStarts({ctx.sFile, ctx.lFile, &ctx.params, nullptr});
        m_options.observer->PairEnds(std::span<const Finding>(m_audit.findings).subspan(firstFinding));
    };
    std::optional<JournalReader> s;
    std::optional<JournalReader> l;
    // A file that does not open leaves its reader empty and adds a finding; the other file of the
    // pair is then still checked alone.
    const auto open = [&](const fs::path& path, std::optional<JournalReader>& reader) {
        auto opened = JournalReader::Open(path, m_options.maxFileBytes);
        if (opened)
            reader.emplace(std::move(opened).value());
        else
            Add(Severity::Error, finding::kUnreadable, path.string(), 0, 0, opened.error());
    };
    if (files.lone) {
        // Which kind it is, its first record tells.
        std::optional<JournalReader> lone;
        open(*files.lone, lone);
        if (!lone) {
            ctx.sFile = files.lone->string();
            unreadable();
            return;
        }
        // Peek leaves the record in the reader, so that AuditRecords still gets it as record 1. A
        // file without a first record, or with one of an unknown name, is treated as an S file.
        const XmlElement* first = lone->Peek();
        const bool isL = first && (first->name == "transaction" || first->name == "report");
        (isL ? l : s) = std::move(lone);
        (isL ? ctx.lFile : ctx.sFile) = files.lone->string();
        Add(Severity::Error, finding::kUnpairedFile, files.lone->string(), 0, 0,
            std::string("not named as the register names journals, so its ") + (isL ? "S" : "L") +
                " partner is unknown: its records are checked alone");
    } else {
        if (files.s) {
            ctx.sFile = files.s->string();
            open(*files.s, s);
        }
        if (files.l) {
            ctx.lFile = files.l->string();
            open(*files.l, l);
        }
        // The register makes the S file first and the L file right after, both empty: a
        // crash between the two leaves an empty S file alone, which holds nothing to lose.
        const auto empty = [](const fs::path& path) {
            // A size that cannot be read counts as not empty, which leads to the error below and
            // not to the milder notice.
            std::error_code error;
            return fs::file_size(path, error) == 0 && !error;
        };
        if (files.s && !files.l) {
            if (empty(*files.s))
                Add(Severity::Notice, finding::kUnpairedFile, ctx.sFile, 0, 0,
                    "an empty S file without its L partner: the register stopped while it made the pair, "
                    "before anything was written");
            else
                Add(Severity::Error, finding::kUnpairedFile, ctx.sFile, 0, 0,
                    "the L file of this pair is missing: the signed records are checked without their plain "
                    "partners");
        }
        if (files.l && !files.s)
            Add(Severity::Error, finding::kUnpairedFile, ctx.lFile, 0, 0,
                "the S file of this pair is missing: no signature of these records can be checked");
    }
    // Reached with findings already added for the files that failed to open. There are no records,
    // so the pair gets no crash slot and no module is touched.
    if (!s && !l) {
        unreadable();
        return;
    }

    if (s && l && s->Params().present && l->Params().present && !(s->Params() == l->Params()))
        Add(Severity::Error, finding::kParamsDiffer, ctx.lFile, 0, 0,
            "the zemParams blocks of the S and the L file differ");
    // The S file's block is preferred, also when the two differ; the L file's serves when the S
    // file is absent or has none.
    ctx.params = s && s->Params().present ? s->Params() : l ? l->Params() : JournalParams{};
    if (!ctx.params.present) {
        // The steps below end at the first failure and keep its reason. The audit goes on without
        // an own certificate, since a signature may still verify with a given certificate or that
        // of another journal.
        ctx.certificateProblem = "the journal has no zemParams block";
    } else if (ctx.params.certificate.empty()) {
        ctx.certificateProblem = "the zemParams block holds no certificate";
    } else if (auto der = Base64DecodeStrict(ctx.params.certificate); !der) {
        ctx.certificateProblem = "the zemParams certificate is no Base64: " + der.error();
    } else if (auto certificate = ModuleCertificate::FromDer(*der); !certificate) {
        ctx.certificateProblem = "the zemParams certificate cannot be read: " + certificate.error();
    } else {
        ctx.certificate = std::move(certificate).value();
    }

    // The pointers handed over refer to ctx, which ends with this call, so an observer may not
    // keep them after PairEnds.
    if (m_options.observer)
        m_options.observer->PairStarts(
            {ctx.sFile, ctx.lFile, &ctx.params, ctx.certificate ? &*ctx.certificate : nullptr});
    AuditRecords(s ? &*s : nullptr, l ? &*l : nullptr, ctx);

    bool notClosed = false;
    // Looked at after AuditRecords, since how a file ended is known once its records have been
    // read to the end.
    const std::pair<JournalReader*, std::string> sides[] = {{s ? &*s : nullptr, ctx.sFile},
                                                            {l ? &*l : nullptr, ctx.lFile}};
    for (const auto& [reader, file] : sides) {
        if (!reader)
            continue;
        if (reader->End() == JournalEnd::NotClosed) {
            // Set by either side, so that a pair with both files open still counts as one crash
            // and gives one slot. A broken file gives none: its damage does not show that the
            // register stopped.
            notClosed = true;
            std::string message = "no closing tag: the register stopped; read up to its last complete record";
            if (reader->DroppedBytes() > 0)
                message += " (" + std::to_string(reader->DroppedBytes()) +
                           " bytes of an unfinished record left off: " + reader->Problem() + ")";
            Add(Severity::Notice, finding::kNotClosed, file, 0, reader->ProblemOffset(), message);
        } else if (reader->End() == JournalEnd::Broken) {
            Add(Severity::Error, finding::kBroken, file, 0, reader->ProblemOffset(),
                FromJournalText(reader->Problem()) + " at byte " + std::to_string(reader->ProblemOffset()) +
                    "; records after it are not read");
        }
    }
    if (notClosed) {
        ++m_audit.counts.notClosed;
        // The record lost in a crash would most likely have come from the module that signed last,
        // so that module gets the slot. The name is taken after the records are read, when
        // lastModule has its final value.
        const std::string module = ctx.lastModule.empty() ? PairModule(ctx) : ctx.lastModule;
        if (!module.empty())
            m_modules[module].crashes.push_back({m_pair, Shown(ctx.sFile.empty() ? ctx.lFile : ctx.sFile)});
    }
    if (m_options.observer)
        m_options.observer->PairEnds(std::span<const Finding>(m_audit.findings).subspan(firstFinding));
}

// Pairs records by position: the n-th of the S file with the n-th of the L file. When one file is
// missing or ends early, the records of the other are checked without a partner.
void Auditor::AuditRecords(JournalReader* s, JournalReader* l, PairContext& ctx)
{
    struct Unpaired
    {
        std::size_t index;
        bool inS;
        std::size_t offset;
    };
    // Judged only after the loop, because whether a missing partner can be blamed on a crash
    // depends on the last index and on how both files ended.
    std::vector<Unpaired> unpaired;
    std::size_t index = 0;
    while (true) {
        std::optional<XmlElement> sRecord = s ? s->Next() : std::nullopt;
        std::optional<XmlElement> lRecord = l ? l->Next() : std::nullopt;
        if (!sRecord && !lRecord)
            break;
        // Counted before the record's kind is looked at, so that a record of an unknown kind still
        // takes up a number and later findings point to the right place in the file.
        ++index;
        const XmlElement* sr = sRecord ? &*sRecord : nullptr;
        const XmlElement* lr = lRecord ? &*lRecord : nullptr;
        // Noted per record only when both files are open for reading. A whole file missing was
        // already told once by AuditPair.
        if (s && l && (!sr || !lr))
            unpaired.push_back({index, sr != nullptr, sr ? sr->offset : lr->offset});

        const bool sTransaction = sr && sr->name == "transactionEncoded";
        const bool sReport = sr && sr->name == "reportEncoded";
        const bool lTransaction = lr && lr->name == "transaction";
        const bool lReport = lr && lr->name == "report";
        if (sr && !sTransaction && !sReport) {
            RecordOutcome outcome;
            Error(outcome, finding::kMalformedRecord, ctx.sFile, index, sr->offset,
                  "<" + sr->name + "> is no record of an S journal");
            // The unknown record is dropped and its partner, if any, is checked as if it stood
            // alone, so one bad element does not hide the other side.
            sr = nullptr;
        }
        if (lr && !lTransaction && !lReport) {
            RecordOutcome outcome;
            Error(outcome, finding::kMalformedRecord, ctx.lFile, index, lr->offset,
                  "<" + lr->name + "> is no record of an L journal");
            lr = nullptr;
        }
        // At this point both records are of a known kind, so differing flags mean a sale facing a
        // report. Comparing their fields would give a long list of meaningless differences.
        if (sr && lr && sTransaction != lTransaction) {
            RecordOutcome outcome;
            Error(outcome, finding::kKindMismatch, ctx.lFile, index, lr->offset,
                  std::string("the S file has a ") + (sTransaction ? "transaction" : "report") +
                      " here, the L file a " + (lTransaction ? "transaction" : "report"));
            // Each is checked on its own.
            if (sTransaction)
                AuditTransaction(sr, nullptr, index, ctx);
            else
                AuditReport(sr, nullptr, index, ctx);
            if (lTransaction)
                AuditTransaction(nullptr, lr, index, ctx);
            else
                AuditReport(nullptr, lr, index, ctx);
            continue;
        }
        if (sTransaction || (!sr && lTransaction))
            AuditTransaction(sr, lr, index, ctx);
        else if (sReport || (!sr && lReport))
            AuditReport(sr, lr, index, ctx);
    }

    // A crash between writing the two files can leave one record more in one of them.
    const bool sOpen = s && s->End() != JournalEnd::Closed;
    const bool lOpen = l && l->End() != JournalEnd::Closed;
    for (const Unpaired& u : unpaired) {
        // Three things must hold: one unpaired record in the whole pair, at the very end, and the
        // file that lacks it not properly closed. With 12 S records and 11 in an open L file,
        // record 12 gets a notice; with 10 in the L file, records 11 and 12 are both errors.
        const bool crashTail = unpaired.size() == 1 && u.index == index && (u.inS ? lOpen : sOpen);
        Add(crashTail ? Severity::Notice : Severity::Error, finding::kUnpairedRecord,
            u.inS ? ctx.sFile : ctx.lFile, u.index, u.offset,
            std::string("the record has no partner in the ") + (u.inS ? "L" : "S") + " file" +
                (crashTail ? ": the register stopped between writing the two files" : ""));
    }
}

// Tries the certificates that fit the signing module and notes in `outcome` the one that verifies.
// It tells mismatches and missing certificates once per pair, but marks each affected record, so
// the counts stay right even where no further finding is added.
void Auditor::Verify(const Bytes& data, const Bytes& signature, const std::string& tpId, std::uint32_t tpIdNo,
                     std::size_t index, std::size_t offset, PairContext& ctx, RecordOutcome& outcome)
{
    // A tpIdNo that does not read as a number gives none, which equals no number, so the module
    // then counts as another one.
    const bool ownModule = ctx.params.tpId == tpId && ModuleNumber(ctx.params.tpIdNo) == tpIdNo;
    if (!ownModule && !ctx.reportedMismatch) {
        ctx.reportedMismatch = true;
        Add(Severity::Notice, finding::kModuleMismatch, ctx.sFile, index, offset,
            "signed by module " + ModuleName(tpId, tpIdNo) + ", the zemParams block names " +
                FromJournalText(ctx.params.tpId) + " " + FromJournalText(ctx.params.tpIdNo) +
                " (another module was inserted during the run)");
    }

    struct Candidate
    {
        const ModuleCertificate* certificate;
        bool own;
    };
    std::vector<Candidate> candidates;
    // When the caller gives certificates, they alone are used: a journal must not vouch for itself
    // with the certificate it carries. Otherwise the journals' own certificates serve, and a match
    // shows that the records are consistent with them.
    if (m_options.trusted) {
        if (ctx.certificate && !ctx.reportedUntrusted) {
            const auto trusted =
                m_options.trusted->ForModule(ctx.params.tpId, ModuleNumber(ctx.params.tpIdNo).value_or(0));
            const bool known = std::any_of(trusted.begin(), trusted.end(), [&](const StoredCertificate* c) {
                return c->certificate.Der() == ctx.certificate->Der();
            });
            if (!known) {
                ctx.reportedUntrusted = true;
                // Added without marking the record: the finding concerns the journal's head. The
                // record's own verdict still comes from the given certificates tried below.
                Add(Severity::Error, finding::kUntrustedCertificate, ctx.sFile, 0, 0,
                    "the zemParams certificate (" + ctx.certificate->Fingerprint() +
                        ") is none of the certificates given for this module");
            }
        }
        // Marked as own, since the notice about a certificate from another journal has no meaning
        // for given ones.
        for (const StoredCertificate* c : m_options.trusted->ForModule(tpId, tpIdNo))
            candidates.push_back({&c->certificate, true});
    } else {
        // The pair's own certificate is tried first, so that the notice about another journal's
        // certificate appears only when the own one did not verify or does not fit the module.
        if (ctx.certificate && ownModule)
            candidates.push_back({&*ctx.certificate, true});
        for (const StoredCertificate* c : m_journalCertificates.ForModule(tpId, tpIdNo)) {
            // The store also holds the certificate of this pair. Without this test it would be
            // tried twice and raise the number of certificates named in the message.
            if (!ctx.certificate || !ownModule || c->certificate.Der() != ctx.certificate->Der())
                candidates.push_back({&c->certificate, false});
        }
    }
    if (candidates.empty()) {
        // Set outside the once-per-pair test: each signature that cannot be checked makes its
        // record invalid, although the reason is told for the first alone.
        outcome.error = true;
        if (!ctx.reportedNoCertificate) {
            ctx.reportedNoCertificate = true;
            Add(Severity::Error, finding::kNoCertificate, ctx.sFile, index, offset,
                "no certificate for module " + ModuleName(tpId, tpIdNo) +
                    (ctx.certificateProblem.empty() ? "" : ": " + ctx.certificateProblem) +
                    "; its signatures in this file are not checked");
        }
        return;
    }
    for (const Candidate& c : candidates) {
        if (!c.certificate->Verifies(data, signature))
            continue;
        outcome.verified = true;
        // Points into ctx or one of the stores, both of which stay unchanged while the pair is
        // audited. ModuleOf uses it to choose the module's track.
        outcome.signer = c.certificate;
        if (!c.own && !ctx.reportedOther) {
            ctx.reportedOther = true;
            Add(Severity::Notice, finding::kOtherCertificate, ctx.sFile, index, offset,
                "verified with the certificate " + c.certificate->Fingerprint() +
                    " of another journal of module " + ModuleName(tpId, tpIdNo) +
                    ", not with this file's own");
        }
        return;
    }
    Error(
        outcome, finding::kBadSignature, ctx.sFile, index, offset,
        "the signature does not verify with the certificate of module " + ModuleName(tpId, tpIdNo) +
            (candidates.size() > 1 ? " (" + std::to_string(candidates.size()) + " certificates tried)" : ""));
}

// Checks one sale in stages: decode the S record, compare digest and contents with the L record,
// verify the signature, take the verdict, and then follow the module's numbers and clock. A stage
// runs on what the earlier ones could decode, so a malformed part is told once and does not stop
// the rest.
void Auditor::AuditTransaction(const XmlElement* s, const XmlElement* l, std::size_t index, PairContext& ctx)
{
    ++m_audit.counts.transactions;
    RecordScope scope(s, l, {Shown(s ? ctx.sFile : ctx.lFile), index}, ctx);
    // The names refer to the members of scope, no copies. An error recorded through `malformed` is
    // therefore seen by Count further down.
    auto& [outcome, place, sOffset, lOffset, signer] = scope;
    const auto malformed = [&](const std::string& message) { Malformed(scope, ctx, message); };

    std::optional<Bytes> items;
    std::optional<Bytes> request;
    std::optional<Bytes> response;
    std::optional<TransactionRequestFields> requestFields;
    std::optional<TransactionResponseFields> answer;
    if (s) {
        const std::vector<std::string_view> order = {"itemListEncoded", "transactionRequest",
                                                     "transactionResponse"};
        std::size_t next = 0;
        // Accepts the children in the order listed, with gaps. `next` moves past each name it
        // matches: a second itemListEncoded finds it at 1, runs to 3 without a match and is told
        // as misplaced. The first such child ends the check.
        for (const XmlElement& child : s->children) {
            while (next < order.size() && order[next] != child.name)
                ++next;
            if (next == order.size()) {
                malformed("<" + child.name + "> does not belong there in the transaction record");
                break;
            }
            ++next;
        }
        // A child that is absent leaves the target empty without a finding here; whether it may be
        // absent is decided below. Text that is no Base64 is malformed and also leaves the target
        // empty.
        const auto decode = [&](const char* name, std::optional<Bytes>& into) {
            const auto text = s->ChildText(name);
            if (!text)
                return;
            auto bytes = Base64DecodeStrict(*text);
            if (bytes)
                into = std::move(bytes).value();
            else
                malformed(std::string(name) + ": " + bytes.error());
        };
        decode("itemListEncoded", items);
        decode("transactionRequest", request);
        decode("transactionResponse", response);
        // Asks for the child and not for `items`, so that a list that is there but cannot be
        // decoded is not told a second time as missing.
        if (!s->Child("itemListEncoded"))
            malformed("the record has no itemListEncoded");
        if (s->Child("transactionRequest") && !s->Child("transactionResponse"))
            malformed("the request has no response beside it");
        if (request) {
            auto fields = DecodeTransactionRequest(*request);
            if (fields)
                requestFields = std::move(fields).value();
            else
                malformed(fields.error());
        }
        if (response) {
            auto fields = DecodeTransactionResponse(*response);
            if (fields)
                answer = std::move(fields).value();
            else
                malformed(fields.error());
        }
        // Neither request nor response is an accepted state and gives a notice. The record then
        // counts as unsigned unless another check fails.
        if (!s->Child("transactionRequest") && !s->Child("transactionResponse"))
            Add(Severity::Notice, finding::kNoResponse, ctx.sFile, index, sOffset,
                "the module did not answer this sale: it was closed without a signature");
    }

    // The item list, its digest in the request and in the L record.
    if (items) {
        // Taken over the decoded bytes of the list, not its Base64 text. The same digest must
        // stand in the signed request, which ties the list to the signature, and in the L record.
        const Bytes digest = Sha1(*items);
        if (requestFields && requestFields->digest != digest)
            Error(outcome, finding::kItemDigest, ctx.sFile, index, sOffset,
                  "the SHA-1 of itemListEncoded is " + BytesToHex(digest) + ", the request's C7 says " +
                      BytesToHex(requestFields->digest));
        if (l) {
            const auto hash = l->ChildText("hashTransactionItems");
            if (!hash)
                Error(outcome, finding::kItemDigest, ctx.lFile, index, lOffset,
                      "the L record has no hashTransactionItems");
            else if (*hash != BytesToHex(digest))
                Error(outcome, finding::kItemDigest, ctx.lFile, index, lOffset,
                      "hashTransactionItems is " + QuotedJournalText(*hash) +
                          ", the SHA-1 of the item list is " + BytesToHex(digest));
        }
    }

    if (s && l) {
        // Differences of the item list and of the other fields are collected and told together, so
        // that one altered record gives one finding of this kind.
        std::vector<std::string> differences;
        if (items) {
            auto expected = ItemLeaves(*items);
            const XmlElement* itemList = l->Child("itemList");
            if (!expected)
                malformed(expected.error());
            else if (!itemList)
                differences.push_back("L has no itemList");
            else
                for (std::string& d : CompareLeaves(*expected, ItemLeaves(*itemList)))
                    differences.push_back(std::move(d));
        }
        Leaves actual;
        // Left out here because the item list is compared on its own above and its hash was
        // checked with the digest; they would otherwise show up as fields nobody expects.
        Flatten(*l, "", actual, {"itemList", "hashTransactionItems"});
        // Brought to the normal form before the comparison, so that a mere difference in writing
        // the operator is not told as a difference.
        for (Leaf& leaf : actual) {
            if (leaf.path == "operatorId")
                leaf.text = NormalizeIdent(leaf.text);
        }
        if (requestFields) {
            // Without an answer the expected fields come from the request alone. A request that is
            // there but could not be decoded leads to neither branch, having been told as
            // malformed already.
            for (std::string& d : CompareLeaves(
                     ExpectedTransactionLeaves(*requestFields, answer ? &*answer : nullptr), actual))
                differences.push_back(std::move(d));
        } else if (!request && l->Child("sig")) {
            differences.push_back("L has a signature, the S record no answer of the module");
        }
        if (!differences.empty())
            Error(outcome, finding::kRecordsDiffer, ctx.lFile, index, lOffset, Joined(differences));
    }

    if (answer && answer->debugHash && request && response &&
        *answer->debugHash != Sha256(TransactionSignedData(*request, *response, *answer)))
        Error(outcome, finding::kBadSignature, ctx.sFile, index, sOffset,
              "the module's digest (9A) does not match the signed data");
    if (requestFields && answer && request && response) {
        // Reached only when request and response were both read and decoded. In the other cases
        // `verified` stays false, and the record is unsigned or, after an error, invalid.
        Verify(TransactionSignedData(*request, *response, *answer), answer->signature, answer->tpId,
               answer->tpIdNo, index, sOffset, ctx, outcome);
    }
    // The verdict is fixed here. The sequence and date findings that follow concern the journal's
    // order and go through Add, so a validly signed sale after a gap still counts as valid.
    const RecordVerdict verdict = Count(outcome);

    // Numbers and dates: the signed bytes where there are any, else the L record.
    std::string module = PairModule(ctx);
    if (answer) {
        // Called after Verify, since it reads outcome.signer. It also sets the certificate in
        // `scope` that the observer gets below.
        module = ModuleOf(answer->tpId, answer->tpIdNo, outcome, ctx, scope);
        Transaction(module, answer->seqNo, place, sOffset);
        ctx.lastModule = module;
    } else if (!s && l) {
        // Without an S record the plain text has to serve for the numbers. If an S record is
        // present but has no answer, no number is followed and the sale is used for its moment
        // alone.
        const auto tpIdNo = ModuleNumber(l->ChildText("tpIdNo"));
        const auto seqNo = SequenceNumber(l->ChildText("seqNoTransaction"));
        if (tpIdNo && seqNo) {
            module = ModuleOf(l->ChildText("tpId").value_or(""), *tpIdNo, outcome, ctx, scope);
            Transaction(module, *seqNo, place, lOffset);
            ctx.lastModule = module;
        }
    }
    RecordMoment(module, requestFields ? &requestFields->date : nullptr,
                 requestFields ? &requestFields->time : nullptr, l, scope);
    if (m_options.observer) {
        // Its pointers refer to local values of this call and to the L record, so they hold only
        // while RecordChecked runs.
        AuditedRecord record;
        record.index = index;
        record.inS = s != nullptr;
        record.inL = l != nullptr;
        record.verdict = verdict;
        record.certificate = scope.certificate;
        record.sale = requestFields ? &*requestFields : nullptr;
        record.saleAnswer = answer ? &*answer : nullptr;
        record.items = items ? &*items : nullptr;
        record.l = l;
        m_options.observer->RecordChecked(record);
    }
}

// Follows the same stages as AuditTransaction, but the signature is optional in a report's answer,
// and the numbers are followed only when the S record holds an answer that could be decoded.
void Auditor::AuditReport(const XmlElement* s, const XmlElement* l, std::size_t index, PairContext& ctx)
{
    ++m_audit.counts.reports;
    RecordScope scope(s, l, {Shown(s ? ctx.sFile : ctx.lFile), index}, ctx);
    auto& [outcome, place, sOffset, lOffset, signer] = scope;
    const auto malformed = [&](const std::string& message) { Malformed(scope, ctx, message); };

    std::optional<Bytes> response;
    std::optional<ReportRequestFields> request;
    std::optional<ReportResponseFields> answer;
    if (s) {
        for (const XmlElement& child : s->children) {
            if (child.name != "reportRequest" && child.name != "reportResponse")
                malformed("<" + child.name + "> does not belong there in the report record");
        }
        const auto requestText = s->ChildText("reportRequest");
        // The steps below stop at the first failure, so a request that is missing, no Base64 or
        // undecodable gives one finding, and `request` stays empty.
        if (!requestText) {
            malformed("the record has no reportRequest");
        } else if (auto bytes = Base64DecodeStrict(*requestText); !bytes) {
            malformed("reportRequest: " + bytes.error());
        } else if (auto fields = DecodeReportRequest(*bytes); !fields) {
            malformed(fields.error());
        } else {
            request = std::move(fields).value();
        }
        if (const auto responseText = s->ChildText("reportResponse")) {
            if (auto bytes = Base64DecodeStrict(*responseText); !bytes) {
                malformed("reportResponse: " + bytes.error());
            } else if (auto fields = DecodeReportResponse(*bytes); !fields) {
                malformed(fields.error());
            } else {
                // Set together with `answer`, so that signatureOffset refers to exactly these
                // bytes.
                response = std::move(bytes).value();
                answer = std::move(fields).value();
            }
        } else {
            Add(Severity::Notice, finding::kNoResponse, ctx.sFile, index, sOffset,
                "the module did not answer this report");
        }
    }

    // A response that is present but unreadable rules the comparison out: it would be done without
    // the answer's fields and report each of them in the L record as a difference.
    if (s && l && request && (answer || !s->Child("reportResponse"))) {
        Leaves actual;
        Flatten(*l, "", actual);
        for (Leaf& leaf : actual) {
            // Written negative from 2^31 up before the number was read unsigned everywhere.
            if (leaf.path == "tpIdNo" && leaf.text.starts_with('-'))
                if (const auto number = ModuleNumber(leaf.text))
                    leaf.text = std::to_string(*number);
        }
        const auto differences =
            CompareLeaves(ExpectedReportLeaves(*request, answer ? &*answer : nullptr), actual);
        if (!differences.empty())
            Error(outcome, finding::kRecordsDiffer, ctx.lFile, index, lOffset, Joined(differences));
    }

    if (answer && answer->signature && response) {
        // The signature covers the bytes of the response that stand before it, so it is checked
        // against this front part and not against the whole response.
        const Bytes signedPart(response->begin(),
                               response->begin() + static_cast<long>(answer->signatureOffset));
        Verify(signedPart, *answer->signature, answer->tpId, answer->tpIdNo, index, sOffset, ctx, outcome);
    }
    const RecordVerdict verdict = Count(outcome);

    std::string module = PairModule(ctx);
    if (answer) {
        module = ModuleOf(answer->tpId, answer->tpIdNo, outcome, ctx, scope);
        // A report whose request names a first month is passed as a span. Report then leaves the
        // daily period alone, since such a report does not close it.
        Report(module, *answer, request && request->firstMonth, place, sOffset);
        ctx.lastModule = module;
    }
    RecordMoment(module, request ? &request->date : nullptr, request ? &request->time : nullptr, l, scope);
    if (m_options.observer) {
        AuditedRecord record;
        record.index = index;
        record.inS = s != nullptr;
        record.inL = l != nullptr;
        record.transaction = false;
        record.verdict = verdict;
        record.certificate = scope.certificate;
        record.report = request ? &*request : nullptr;
        record.reportAnswer = answer ? &*answer : nullptr;
        record.l = l;
        m_options.observer->RecordChecked(record);
    }
}

std::string Auditor::Shown(const std::string& file) const
{
    if (m_options.shownFrom.empty() || file.empty())
        return file;
    // Works on the text of the paths without touching the disk. From /data, the file /data/a/x is
    // shown as a/x; /other/x would begin with ".." and keeps its full name.
    const fs::path relative = fs::path(file).lexically_relative(m_options.shownFrom);
    return relative.empty() || *relative.begin() == ".." ? file : relative.string();
}

// Also sets scope.certificate, from the signer if a signature verified, else from the pair when it
// names this module, else to none. The key it returns has to be built exactly as in PairModule, or
// one module's records would be spread over two tracks.
std::string Auditor::ModuleOf(const std::string& tpId, std::uint32_t tpIdNo, const RecordOutcome& outcome,
                              const PairContext& ctx, RecordScope& scope)
{
    const bool pairsOwn =
        ctx.params.present && ctx.params.tpId == tpId && ModuleNumber(ctx.params.tpIdNo) == tpIdNo;
    scope.certificate = outcome.signer                ? outcome.signer
                        : pairsOwn && ctx.certificate ? &*ctx.certificate
                                                      : nullptr;
    const std::string identity = tpId + " " + std::to_string(tpIdNo);
    const std::string fingerprint = scope.certificate ? scope.certificate->Fingerprint() : "";
    const std::string key = identity + "\n" + fingerprint;
    ModuleTrack& track = m_modules[key];
    track.name = identity;
    if (!fingerprint.empty()) {
        // try_emplace leaves an entry that exists as it is, so later certificates are compared
        // with the first one seen for the identity. The flag sits in the track, so each further
        // certificate of that identity is told once.
        const auto [first, isNew] = m_identities.try_emplace(identity, fingerprint, scope.place);
        if (!isNew && first->second.first != fingerprint && !track.toldShared) {
            track.toldShared = true;
            Add(Severity::Notice, finding::kSharedIdentity, scope.place.file, scope.place.record,
                scope.sOffset,
                "module " + FromJournalText(identity) + " signs with the certificate " + fingerprint +
                    ", the module of the same identity in " + first->second.second.Text() + " with " +
                    first->second.first + ": two modules claim one identity, and each is checked on its own");
        }
    }
    return key;
}

std::string Auditor::PairModule(const PairContext& ctx)
{
    // Turned into a number and back, so that the identity is written as ModuleOf writes it. An
    // empty result means that zemParams names no usable module.
    const auto number = ModuleNumber(ctx.params.tpIdNo);
    if (!ctx.params.present || !number)
        return {};
    const std::string identity = ctx.params.tpId + " " + std::to_string(*number);
    const std::string key = identity + "\n" + (ctx.certificate ? ctx.certificate->Fingerprint() : "");
    // Creates the track if there is none yet. A crash slot or a moment can then be stored before
    // the module's first numbered record.
    m_modules[key].name = identity;
    return key;
}

std::optional<CrashSlot> Auditor::TakeCrashes(ModuleTrack& track, std::size_t since, std::uint64_t count)
{
    // The slots are in ascending order, so all from the first match on are late enough. With slots
    // in pairs 2, 3 and 5, since = 3 and count = 2, those of pairs 3 and 5 are taken and that of
    // pair 2 stays.
    const auto first = std::find_if(track.crashes.begin(), track.crashes.end(),
                                    [&](const CrashSlot& slot) { return slot.pair >= since; });
    // All or nothing: a crash loses at most one record, so fewer slots than missing numbers cannot
    // explain the gap. The slots then stay for a later, smaller one.
    if (count == 0 || static_cast<std::uint64_t>(track.crashes.end() - first) < count)
        return std::nullopt;
    // Copied before the erase, which would leave the iterator invalid.
    const CrashSlot taken = *first;
    track.crashes.erase(first, first + static_cast<long>(count));
    return taken;
}

// Uses date and time from one source and does not mix them. The offset follows that source, so
// that a finding points into the file the moment was read from.
void Auditor::RecordMoment(const std::string& module, const std::string* date, const std::string* time,
                           const XmlElement* l, const RecordScope& scope)
{
    if (date && time)
        Moment(module, *date, *time, scope.place, scope.sOffset);
    else if (l)
        Moment(module, l->ChildText("date").value_or(""), l->ChildText("time").value_or(""), scope.place,
               scope.lOffset);
}

// Compares a sale's number with the highest one known for its module. The next number passes
// silently, an equal or lower one is a repeat, and a jump is either explained by crash slots or an
// error.
void Auditor::Transaction(const std::string& module, std::uint32_t seqNo, const Place& place,
                          std::size_t offset)
{
    ModuleTrack& track = m_modules[module];
    const std::string who = "module " + FromJournalText(track.name);
    if (track.lastSeq) {
        const std::uint32_t last = *track.lastSeq;
        if (seqNo == last) {
            ++m_audit.counts.repeats;
            Add(Severity::Error, finding::kSeqRepeat, place.file, place.record, offset,
                "sequence number " + std::to_string(seqNo) + " of " + who + " again (first in " +
                    track.lastSeqPlace.Text() + ")");
        } else if (seqNo < last) {
            ++m_audit.counts.repeats;
            Add(Severity::Error, finding::kSeqRepeat, place.file, place.record, offset,
                "sequence number " + std::to_string(seqNo) + " of " + who + " comes after " +
                    std::to_string(last) + " (" + track.lastSeqPlace.Text() + ")");
        } else if (seqNo > last + 1) {
            // From 41 to 44 the text is "42 to 43", from 41 to 43 just "42". The sums cannot wrap
            // round, because seqNo lies at least two above last.
            const std::string missing = seqNo == last + 2
                                            ? std::to_string(last + 1)
                                            : std::to_string(last + 1) + " to " + std::to_string(seqNo - 1);
            const std::string follows = "sequence number " + std::to_string(seqNo) + " of " + who +
                                        " follows " + std::to_string(last) + " (" +
                                        track.lastSeqPlace.Text() + "): " + missing;
            // From 41 to 44 the count is 44 - 41 - 1 = 2, so two crash slots are needed. They are
            // used up here and cannot excuse a second gap.
            if (const auto crash = TakeCrashes(track, track.lastSeqPair, std::uint64_t{seqNo} - last - 1)) {
                ++m_audit.counts.crashGaps;
                Add(Severity::Notice, finding::kCrashGap, place.file, place.record, offset,
                    follows + " signed but not journalled: the register stopped in " +
                        FromFileName(crash->file) + " without closing it");
                // The sales lost belong to the period they were signed in.
                track.periodLow = std::min(track.periodLow.value_or(last + 1), last + 1);
            } else {
                ++m_audit.counts.gaps;
                Add(Severity::Error, finding::kSeqGap, place.file, place.record, offset,
                    follows + " missing");
            }
        }
    }
    if (!track.lastSeq || seqNo >= *track.lastSeq) {
        // A lower number does not replace the highest one. After 50, a stray 20 is told once, and
        // 51 then follows 50 without a false gap.
        track.lastSeq = seqNo;
        track.lastSeqPlace = place;
        track.lastSeqPair = m_pair;
    }
    track.periodLow = std::min(track.periodLow.value_or(seqNo), seqNo);
    track.periodHigh = std::max(track.periodHigh.value_or(seqNo), seqNo);
}

// Follows the report numbers as Transaction follows sales, then holds the range the module reports
// against the sales seen. The steps build on one another: lost sales must be added to the period
// before the daily closing is compared with it, and the period is reset only after that.
void Auditor::Report(const std::string& module, const ReportResponseFields& r, bool span, const Place& place,
                     std::size_t offset)
{
    ModuleTrack& track = m_modules[module];
    const std::string who = "module " + FromJournalText(track.name);
    const std::string number = "report " + std::to_string(r.reportNo) + " of " + who;
    if (track.lastReport) {
        const std::uint32_t last = *track.lastReport;
        if (r.reportNo <= last) {
            ++m_audit.counts.repeats;
            Add(Severity::Error, finding::kReportRepeat, place.file, place.record, offset,
                number +
                    (r.reportNo == last ? " again (first in "
                                        : " comes after report " + std::to_string(last) + " (") +
                    track.lastReportPlace.Text() + ")");
        } else if (r.reportNo > last + 1) {
            const std::string follows = number + " follows report " + std::to_string(last) + " (" +
                                        track.lastReportPlace.Text() + "): ";
            if (const auto crash =
                    TakeCrashes(track, track.lastReportPair, std::uint64_t{r.reportNo} - last - 1)) {
                // Counts the gap once, however many reports were lost in it; the message gives
                // their numbers.
                ++m_audit.counts.crashGaps;
                Add(Severity::Notice, finding::kCrashGap, place.file, place.record, offset,
                    follows +
                        (r.reportNo == last + 2 ? "report " + std::to_string(last + 1)
                                                : "reports " + std::to_string(last + 1) + " to " +
                                                      std::to_string(r.reportNo - 1)) +
                        " signed but not journalled: the register stopped in " + FromFileName(crash->file) +
                        " without closing it");
                // It may have been a daily closing: where the period began is no longer known.
                track.periodStartLost = true;
            } else {
                ++m_audit.counts.gaps;
                Add(Severity::Error, finding::kReportGap, place.file, place.record, offset,
                    follows + "reports in between missing");
            }
        }
    }
    if (!track.lastReport || r.reportNo >= *track.lastReport) {
        // As with sales, a lower report number leaves the highest one in place, so that an old
        // report does not make the next regular one look like a gap.
        track.lastReport = r.reportNo;
        track.lastReportPlace = place;
        track.lastReportPair = m_pair;
    }

    // Everything wrong with the range is gathered and told as one finding at the end.
    std::vector<std::string> problems;
    if (r.first && r.last && *r.first > *r.last)
        problems.push_back("it covers " + std::to_string(*r.first) + " to " + std::to_string(*r.last) +
                           ", first after last");
    if (r.last && r.current && *r.last > *r.current)
        problems.push_back("it covers up to " + std::to_string(*r.last) + " but names " +
                           std::to_string(*r.current) + " as the current sequence number");
    if (r.current && track.lastSeq && *r.current != *track.lastSeq) {
        const std::string names = "its current sequence number is " + std::to_string(*r.current) +
                                  ", the last sale of these journals before it has " +
                                  std::to_string(*track.lastSeq);
        // With 57 as the last sale and 59 as the current number the count is 59 - 57 = 2, with no
        // 1 taken off as in Transaction, since 59 itself was lost too. A current number below the
        // last sale can never be explained by a crash.
        const std::optional<CrashSlot> crash =
            *r.current > *track.lastSeq ? TakeCrashes(track, track.lastSeqPair, *r.current - *track.lastSeq)
                                        : std::nullopt;
        if (crash) {
            ++m_audit.counts.crashGaps;
            const std::uint32_t lost = *track.lastSeq + 1;
            Add(Severity::Notice, finding::kCrashGap, place.file, place.record, offset,
                number + ": " + names + ": " +
                    (lost == *r.current ? std::to_string(lost)
                                        : std::to_string(lost) + " to " + std::to_string(*r.current)) +
                    " signed but not journalled: the register stopped in " + FromFileName(crash->file) +
                    " without closing it");
            // The sales lost belong to the period the report closes.
            track.periodLow = std::min(track.periodLow.value_or(lost), lost);
            // The lost sales become part of the period, so that a closing which rightly covers
            // them passes the comparison below.
            track.periodHigh = *r.current;
        } else {
            problems.push_back(names);
        }
    }
    if (!span) {
        // A daily closing covers the sales since the last closing that the module signed.
        if (track.periodHigh) {
            const std::string seen = "the journals show sales " + std::to_string(*track.periodLow) + " to " +
                                     std::to_string(*track.periodHigh) + " since the last daily closing";
            // The end of the range must match exactly in each case; how strictly its start is
            // judged depends on what is known of the period's beginning.
            bool fits = r.first && *r.last == *track.periodHigh;
            // For sales 101 to 120: with the start seen, the report must begin at 101. Without it,
            // 90 fits too, as sales before the first journal may belong to the period. After a
            // lost report, 110 fits, as that report may have closed 101 to 109.
            if (fits && track.periodStartLost)
                fits = *r.first >= *track.periodLow; // the lost report may have closed the sales before
            else if (fits)
                fits = track.periodStartSeen ? *r.first == *track.periodLow : *r.first <= *track.periodLow;
            if (!r.first)
                problems.push_back("it covers no sale, but " + seen);
            else if (!fits)
                problems.push_back("it covers " + std::to_string(*r.first) + " to " +
                                   std::to_string(*r.last) + ", " + seen);
        } else if (r.first && track.periodStartSeen && !track.periodStartLost) {
            // Told only when the period's start was seen and no report was lost since. Otherwise
            // the range may cover sales from before these journals.
            problems.push_back("it covers " + std::to_string(*r.first) + " to " + std::to_string(*r.last) +
                               ", yet no sale came since the last daily closing");
        }
        // A closing without a signature does not end the period. Its sales stay open and are
        // expected again in the next closing.
        if (r.signature) {
            track.periodStartSeen = true;
            track.periodStartLost = false;
            track.periodLow.reset();
            track.periodHigh.reset();
        }
    }
    // The module's count is a checkpoint: the next sale follows it.
    if (r.current && (!track.lastSeq || *r.current > *track.lastSeq)) {
        // After a current number of 60, sale 61 follows without a gap. Sales missing before the
        // report are thus told here once and not again at the next sale.
        track.lastSeq = r.current;
        track.lastSeqPlace = place;
        track.lastSeqPair = m_pair;
    }
    if (!problems.empty())
        Add(Severity::Error, finding::kReportRange, place.file, place.record, offset,
            number + ": " + Joined(problems));
}

// Compares a record with the latest moment seen for its module, not with the record just before
// it, so that many small steps back add up. A date or time that cannot be read is passed over
// without a finding.
void Auditor::Moment(const std::string& module, const std::string& date, const std::string& time,
                     const Place& place, std::size_t offset)
{
    const auto minute = MinuteOf(date, time);
    if (!minute)
        return;
    ModuleTrack& track = m_modules[module];
    // With a tolerance of 60 minutes and 12:00 as the latest moment, 11:00 still passes and 10:59
    // is told.
    if (track.latest && *minute < *track.latest - m_options.dateTolerance.count()) {
        Add(Severity::Error, finding::kDateBackwards, place.file, place.record, offset,
            DateTimeText(*minute) + " comes after " + DateTimeText(*track.latest) + " (" +
                track.latestPlace.Text() + "), more than " + std::to_string(m_options.dateTolerance.count()) +
                " minutes back");
    }
    if (!track.latest || *minute > *track.latest) {
        // Moves forward only. After a record with an earlier time the limit stays where it was.
        track.latest = minute;
        track.latestPlace = place;
    }
}

} // namespace

std::size_t JournalAudit::Errors() const
{
    return static_cast<std::size_t>(std::count_if(
        findings.begin(), findings.end(), [](const Finding& f) { return f.severity == Severity::Error; }));
}

bool JournalAudit::Passed(bool strict) const
{
    // In strict mode a notice is enough to fail, for example an unclosed journal; otherwise only
    // errors count.
    return strict ? findings.empty() : Errors() == 0;
}

JournalAudit AuditJournals(const std::vector<std::filesystem::path>& paths, const AuditOptions& options)
{
    JournalAudit audit;
    // The auditor writes straight into `audit`, which is why it is declared first and returned
    // after the last pair.
    Auditor auditor(options, audit);
    const std::vector<PairFiles> pairs = auditor.Collect(paths);
    // Has to come before the loop: it completes the certificate store that the pairs are checked
    // with.
    auditor.KnowCertificates(pairs);
    for (const PairFiles& pair : pairs)
        auditor.AuditPair(pair);
    return audit;
}

} // namespace kasse
