#pragma once

// The audit of journal pairs: every record checked on its own (item-list digest, S and L
// records in agreement, the module's signature), then all records together in date and
// run order (sequence and report numbers of each module, dates, the sales a report
// covers). What it finds is a list of findings, each naming the file and the record.

#include "certificate_store.h"
#include "journal_reader.h"
#include "sale_elements.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kasse {

// Finding codes.
namespace finding {
// Errors: something does not hold.
inline constexpr const char* kUnreadable = "unreadable";      // file missing, unreadable, too large
inline constexpr const char* kBroken = "broken";              // not the register's XML, or damaged mid-file
inline constexpr const char* kUnpairedFile = "unpaired-file"; // S without L or L without S
inline constexpr const char* kUnpairedRecord = "unpaired-record"; // a record in one file only
inline constexpr const char* kParamsDiffer = "params-differ";     // zemParams of S and L differ
inline constexpr const char* kNoCertificate = "no-certificate";   // no usable certificate for a module
inline constexpr const char* kUntrustedCertificate = "untrusted-certificate"; // not among those given
inline constexpr const char* kMalformedRecord = "malformed-record";           // Base64 or elements unreadable
inline constexpr const char* kKindMismatch = "kind-mismatch";                 // a transaction beside a report
inline constexpr const char* kItemDigest = "item-digest";       // item list, C7 and hash disagree
inline constexpr const char* kRecordsDiffer = "records-differ"; // L says other than S
inline constexpr const char* kBadSignature = "bad-signature";
inline constexpr const char* kSeqGap = "seq-gap";               // transaction numbers missing
inline constexpr const char* kSeqRepeat = "seq-repeat";         // a transaction number again or back
inline constexpr const char* kReportGap = "report-gap";         // report numbers missing
inline constexpr const char* kReportRepeat = "report-repeat";   // a report number again or back
inline constexpr const char* kDateBackwards = "date-backwards"; // beyond the tolerance
inline constexpr const char* kReportRange = "report-range";     // covered numbers do not fit the sales
// Notices: worth knowing, not a failure.
inline constexpr const char* kNotClosed = "not-closed";   // no closing tag: the register stopped
inline constexpr const char* kNoResponse = "no-response"; // the module did not answer: nothing signed
inline constexpr const char* kModuleMismatch =
    "module-mismatch"; // record signed by another module than zemParams names
inline constexpr const char* kOtherCertificate =
    "other-certificate"; // verified with another journal's certificate
// Numbers missing right after a pair that was not closed: the register stopped there
// (killed, power cut) after the module signed, before the record was written.
inline constexpr const char* kCrashGap = "crash-gap";
inline constexpr const char* kSharedIdentity = "shared-identity"; // two certificates, one identity
} // namespace finding

enum class Severity
{
    Error,
    Notice,
};

struct Finding
{
    Severity severity = Severity::Error;
    std::string code;
    std::string file;       // as given or found
    std::size_t record = 0; // 1-based place in the file; 0: the file as a whole
    std::size_t offset = 0; // byte offset in the file, where known
    std::string message;    // UTF-8
};

struct AuditCounts
{
    int pairs = 0;
    int transactions = 0;
    int reports = 0;
    int valid = 0;     // signed records that pass every check of their own
    int invalid = 0;   // records with an error of their own
    int unsigned_ = 0; // records without a signature (module did not answer, unsigned report)
    int gaps = 0;      // numbers missing: errors
    int crashGaps = 0; // numbers lost where the register stopped: notices
    int repeats = 0;
    int notClosed = 0; // pairs
};

struct JournalAudit
{
    AuditCounts counts;
    std::vector<Finding> findings;

    std::size_t Errors() const;
    // Nothing wrong; `strict` counts notices as failures too.
    bool Passed(bool strict = false) const;
};

enum class RecordVerdict
{
    Valid,    // signed, and every check of its own holds
    Invalid,  // an error of its own
    Unsigned, // the module did not answer, or an unsigned report
};

// What the audit read of one pair, for those that keep it (the archive).
struct AuditedPair
{
    std::string sFile; // empty when missing
    std::string lFile;
    const JournalParams* params = nullptr;
    const ModuleCertificate* certificate = nullptr; // of zemParams, when readable
};

// One record as the audit decoded it; pointers are null for what the record lacks and
// are valid during the call only.
struct AuditedRecord
{
    std::size_t index = 0; // 1-based place in the pair
    bool transaction = true;
    // The files that hold it: a record in one file only, or a transaction beside a report,
    // is told once for each file.
    bool inS = true;
    bool inL = true;
    RecordVerdict verdict = RecordVerdict::Unsigned;
    // Of the module that signed it: the one its signature verified with, else the pair's
    // zemParams certificate when that names the same module (or the record names none).
    const ModuleCertificate* certificate = nullptr;
    const TransactionRequestFields* sale = nullptr;
    const TransactionResponseFields* saleAnswer = nullptr;
    const ReportRequestFields* report = nullptr;
    const ReportResponseFields* reportAnswer = nullptr;
    const Bytes* items = nullptr;
    const XmlElement* l = nullptr; // the L record, for what the S side does not give
};

class AuditObserver
{
public:
    virtual ~AuditObserver() = default;
    virtual void PairStarts(const AuditedPair& pair) = 0;
    virtual void RecordChecked(const AuditedRecord& record) = 0;
    // Every finding of the pair, its records' and its own.
    virtual void PairEnds(std::span<const Finding> findings) = 0;
};

struct AuditOptions
{
    std::chrono::minutes dateTolerance{60};
    std::uint64_t maxFileBytes = JournalReader::kDefaultMaxBytes;
    // When set, signatures count only with these certificates; a zemParams certificate
    // that is not among them is reported.
    const CertificateStore* trusted = nullptr;
    AuditObserver* observer = nullptr;
    // When set, findings name files below this folder by their path from it (an upload's
    // folder of its own means nothing to the reader).
    std::filesystem::path shownFrom;
};

// PATHs are journal files or folders of them (the register's file names), read with the
// folders inside them. A file's partner beside it is taken along. Every check that spans
// records (numbers, dates, the ranges of closings) is made per module, a module being an
// identity with its certificate, so several registers' journals audited together give the
// findings each gives alone.
JournalAudit AuditJournals(const std::vector<std::filesystem::path>& paths, const AuditOptions& options = {});

} // namespace kasse
