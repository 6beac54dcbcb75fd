/*
 * Finds the highest sequence and report numbers that a folder's journal files hold for a module
 * and compares them with the module's own counters. ReadJournalCounters takes each S file through
 * ReadPair, which reads the module's identity from the head and the last answers from the tail,
 * and folds the result into a ModuleTrail by way of Take. CheckModuleCounters then works on those
 * trails without touching the disk, so it needs the trails read for the same module. Counters
 * below the journal's refuse signing; counters above it, or a folder without earlier records of
 * the module, only give notices.
 */
#include "journal_counters.h"

#include "core/base_codec.h"
#include "journal/journal_pair.h"
#include "protocol/big_endian.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"

#include <cstring>
#include <fstream>
#include <span>
#include <string_view>

namespace kasse {

namespace {

namespace fs = std::filesystem;

// The header and zemParams with a certificate of the most a module holds fit in here.
constexpr std::size_t kHeadBytes = 8 * 1024;
// The last records of a pair; a tail without a module answer is read again four times as
// long, up to the whole file.
constexpr std::size_t kTailBytes = 64 * 1024;

// The text between the first `open` and the first `close` after it, as a view into `text`: it is
// valid only as long as the caller's buffer. ReadModule therefore copies what it keeps.
std::optional<std::string_view> Between(std::string_view text, std::string_view open, std::string_view close)
{
    const std::size_t start = text.find(open);
    if (start == std::string_view::npos)
        return std::nullopt;
    const std::size_t end = text.find(close, start + open.size());
    if (end == std::string_view::npos)
        return std::nullopt;
    return text.substr(start + open.size(), end - start - open.size());
}

std::string ReadRange(std::ifstream& in, std::uint64_t offset, std::size_t length)
{
    std::string text(length, '\0');
    // A read that hits the end of the file leaves the fail bit set, and seekg would then do
    // nothing; clearing it lets one stream serve several ranges. A short read gives a shorter
    // text, not an error.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(text.data(), static_cast<std::streamsize>(length));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::optional<JournalModule> ReadModule(std::string_view head)
{
    const auto params = Between(head, "<zemParams>", "</zemParams>");
    if (!params)
        return std::nullopt;
    const auto tpId = Between(*params, "<tpId>", "</tpId>");
    const auto tpIdNo = Between(*params, "<tpIdNo>", "</tpIdNo>");
    if (!tpId || !tpIdNo)
        return std::nullopt;
    JournalModule module{std::string(*tpId), std::string(*tpIdNo), {}};
    // The certificate may be missing, unlike the two identity fields; it then stays empty, and
    // SameModule compares by identity alone.
    if (const auto certificate = Between(*params, "<certificate>", "</certificate>"))
        module.certificate = std::string(*certificate);
    return module;
}

struct Answer
{
    std::uint64_t sale = 0; // the sequence number every answer carries
    std::optional<std::uint64_t> report;
};

// A module answer as the S file holds it, Base64 of its elements; none when it does not
// read whole or carries no sequence number.
std::optional<Answer> DecodeAnswer(std::string_view text)
{
    const auto bytes = Base64DecodeStrict(text);
    if (!bytes)
        return std::nullopt;
    TlvReader elements(*bytes, TlvMode::Strict);
    std::optional<std::uint64_t> sale;
    Answer answer;
    // The first number under each of the two tags counts, later ones are ignored. Elements whose
    // value does not parse as a number are passed over.
    while (auto element = elements.Next()) {
        const auto number = ParseBigEndian(element->value);
        if (!number)
            continue;
        if (element->tag == tag::kSeqNo && !sale)
            sale = *number;
        else if (element->tag == tag::kReportNo && !answer.report)
            answer.report = *number;
    }
    if (!sale)
        return std::nullopt;
    answer.sale = *sale;
    return answer;
}

struct TailNumbers
{
    std::optional<std::uint64_t> lastSale;
    std::optional<std::uint64_t> lastReport;
    bool wholeFile = false; // the text read was the whole file
};

// The last `what` that ends at or before `end`. The text is mostly Base64 without a
// '<', so looking from tag start to tag start is quick.
std::size_t FindLast(std::string_view text, std::string_view what, std::size_t end)
{
    // Each round takes the last '<' before `limit` and moves `limit` down to it when it does not
    // fit. In "a<b><b>" with `end` 6, the '<' at 4 would end at 7 and is skipped; the one at 1
    // ends at 4 and is returned. `what` must not be empty and must start with the character
    // searched for.
    std::size_t limit = std::min(end, text.size());
    while (limit > 0) {
        const void* found = ::memrchr(text.data(), what.front(), limit);
        if (!found)
            return std::string_view::npos;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        if (text.compare(at, what.size(), what) == 0 && at + what.size() <= end)
            return at;
        limit = at;
    }
    return std::string_view::npos;
}

constexpr std::string_view kSaleAnswer[] = {"<transactionResponse>", "</transactionResponse>"};
constexpr std::string_view kReportAnswer[] = {"<reportResponse>", "</reportResponse>"};

// The last whole answer in `text` among those tagged `tags` (both kinds when two pairs
// are given); a record cut by a crash is passed over.
std::optional<Answer> LastAnswer(std::string_view text, std::span<const std::string_view* const> tags)
{
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t close = std::string_view::npos;
        const std::string_view* kind = nullptr;
        // Of all the kinds asked for, the one whose closing tag stands furthest back in the text
        // is the latest answer.
        for (const std::string_view* tag : tags) {
            const std::size_t at = FindLast(text, tag[1], end);
            if (at != std::string_view::npos && (close == std::string_view::npos || at > close)) {
                close = at;
                kind = tag;
            }
        }
        if (!kind)
            return std::nullopt;
        const std::size_t start = FindLast(text, kind[0], close);
        // A closing tag without its opening one means that the text begins in the middle of an
        // answer. ReadPair reads a longer tail when this leaves it without a sequence number.
        if (start == std::string_view::npos)
            return std::nullopt;
        if (auto answer = DecodeAnswer(text.substr(start + kind[0].size(), close - start - kind[0].size())))
            return answer;
        // An answer that does not decode is dropped, and the search goes on with what ends before
        // its opening tag.
        end = start;
    }
    return std::nullopt;
}

// The sequence number of the last whole answer in `text`, and the number of the last
// report answer in it.
TailNumbers ReadAnswers(std::string_view text)
{
    static constexpr const std::string_view* kBoth[] = {kSaleAnswer, kReportAnswer};
    static constexpr const std::string_view* kReports[] = {kReportAnswer};
    TailNumbers numbers;
    // Reports carry a sequence number too, so the last answer of either kind gives lastSale. The
    // last report may lie further back and needs a search of its own.
    if (const auto last = LastAnswer(text, kBoth))
        numbers.lastSale = last->sale;
    if (const auto report = LastAnswer(text, kReports))
        numbers.lastReport = report->report;
    return numbers;
}

struct PairNumbers
{
    JournalModule module;
    TailNumbers tail;
};

std::optional<PairNumbers> ReadPair(const fs::path& sFile)
{
    std::ifstream in(sFile, std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    if (end <= 0)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(end);
    std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(size, kTailBytes));
    std::string tail = ReadRange(in, size - window, window);
    // A small file is read once, head and tail together.
    const std::string head = window == size ? std::string() : ReadRange(in, 0, kHeadBytes);
    auto module = ReadModule(window == size ? tail : head);
    if (!module)
        return std::nullopt;
    PairNumbers pair{std::move(*module), ReadAnswers(tail)};
    // Only a missing sequence number widens the window; a missing report does not, and Take notes
    // that instead. A file of 300 KiB is tried with 64, 256 and then 300 KiB. The whole range is
    // read again, as an answer may lie across the old window's start.
    while (!pair.tail.lastSale && window < size) {
        window = static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t{window} * 4));
        tail = ReadRange(in, size - window, window);
        pair.tail = ReadAnswers(tail);
    }
    pair.tail.wholeFile = window == size;
    return pair;
}

void Take(ModuleTrail& trail, const TailNumbers& tail, const std::string& file, bool current)
{
    ++trail.pairs;
    if (!current)
        ++trail.earlierPairs;
    // The folder is listed in no particular order, so the maximum is kept, not the last value
    // seen. An empty saleFile means nothing was taken yet, which lets even a number 0 in.
    if (tail.lastSale && (trail.saleFile.empty() || *tail.lastSale > trail.lastSale)) {
        trail.lastSale = *tail.lastSale;
        trail.saleFile = file;
    }
    if (tail.lastReport && (!trail.lastReport || *tail.lastReport > *trail.lastReport)) {
        trail.lastReport = tail.lastReport;
        trail.reportFile = file;
    }
    // A report may stand before the part that was read. One such pair makes the trail's report
    // maximum uncertain for good, and CheckModuleCounters then gives no notice of missing reports.
    if (!tail.lastReport && !tail.wholeFile)
        trail.reportsKnown = false;
}

std::string Counted(std::uint64_t count, const char* what)
{
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

std::string Numbers(std::uint64_t first, std::uint64_t last)
{
    return first == last ? "number " + std::to_string(first)
                         : "numbers " + std::to_string(first) + " to " + std::to_string(last);
}

} // namespace

bool JournalModule::SameModule(const JournalModule& other) const
{
    // An unknown certificate on either side matches any, so a pair without one counts for every
    // module of that identity.
    return tpId == other.tpId && tpIdNo == other.tpIdNo &&
           (certificate.empty() || other.certificate.empty() || certificate == other.certificate);
}

std::string JournalModule::Name() const
{
    return tpId + " " + tpIdNo;
}

JournalFolderCounters ReadJournalCounters(const fs::path& folder, const JournalModule& module,
                                          const std::string& currentPair)
{
    JournalFolderCounters counters;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return counters;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // The name is checked first because the index counts back from the end and would wrap
        // round for a name shorter than five characters.
        if (!IsJournalFileName(name) || name[name.size() - 5] != 'S')
            continue;
        const auto pair = ReadPair(entry.path());
        if (!pair)
            continue;
        if (pair->module.SameModule(module)) {
            Take(counters.own, pair->tail, name, name == currentPair);
        } else {
            ++counters.otherPairs;
            // yymmdd and the run number: the newest sorts last.
            if (name > counters.newestOtherFile) {
                counters.newestOtherFile = name;
                counters.newestOther = pair->module;
                // Reset before Take, so that this trail holds the numbers of the newest foreign
                // pair alone and not those of modules seen before it.
                counters.newestOtherTrail = {};
                Take(counters.newestOtherTrail, pair->tail, name, false);
            }
        }
    }
    return counters;
}

CounterCheck CheckModuleCounters(const JournalModule& module, const ModuleCounters& counters,
                                 const JournalFolderCounters& journal)
{
    CounterCheck check;
    const ModuleTrail& own = journal.own;
    const std::string name = "The security module " + module.Name();
    const std::string older =
        " Its state is older than its journals (an older copy put back?): it would hand out "
        "numbers a second time.";
    // Equal counters are fine: with both at 7 the next number is 8. With the module at 5 and the
    // journal at 7 the next would be 6, used already. Without any answer found lastSale is 0 and
    // cannot refuse.
    if (own.lastSale > counters.sales) {
        check.signing =
            Status::Failure(name + " is refused for signing: its next sale would be number " +
                            std::to_string(counters.sales + 1) + ", but the journal folder holds its sale " +
                            std::to_string(own.lastSale) + " already (" + own.saleFile + ")." + older);
        return check;
    }
    // reportsKnown does not matter here: a single report number above the module's counter is
    // proof enough, whatever other tails left out.
    if (counters.reports && own.lastReport && *own.lastReport > *counters.reports) {
        check.signing = Status::Failure(
            name + " is refused for signing: its next report would be number " +
            std::to_string(*counters.reports + 1) + ", but the journal folder holds its report " +
            std::to_string(*own.lastReport) + " already (" + own.reportFile + ")." + older);
        return check;
    }
    // With the module at 10 and the journal at 7 this tells of 3 sales, numbers 8 to 10. Without a
    // pair of its own the module falls to the last branches instead.
    if (own.pairs > 0 && counters.sales > own.lastSale) {
        check.notices.push_back(
            name + " has signed " + Counted(counters.sales - own.lastSale, "sale") +
            " that the journal folder does not hold: " + Numbers(own.lastSale + 1, counters.sales) +
            ". The register stopped after the module signed and before the record was written "
            "(a crash, a kill, a card pulled mid-sale); the journal audit shows the numbers as "
            "missing.");
    }
    const std::uint64_t lastReport = own.lastReport.value_or(0);
    // Here reportsKnown is required, since a report overlooked in a long file would pass for a
    // missing one. When it holds and no report was found, each pair was read whole, so counting
    // from 0 is right.
    if (own.pairs > 0 && own.reportsKnown && counters.reports && *counters.reports > lastReport) {
        check.notices.push_back(
            name + " has signed " + Counted(*counters.reports - lastReport, "report") +
            " that the journal folder does not hold: " + Numbers(lastReport + 1, *counters.reports) +
            ". The register stopped after the module signed and before the record was written.");
    }
    // The pair this run opened (an activation's record) does not make the module known here.
    if (own.earlierPairs == 0 && journal.otherPairs > 0) {
        const JournalModule& other = journal.newestOther;
        // The same identity among the other modules means that both certificates are known and
        // differ, or SameModule would have counted the pair as this module's own.
        const bool sameIdentity = other.tpId == module.tpId && other.tpIdNo == module.tpIdNo;
        check.notices.push_back(
            name +
            " is new to this journal folder: it holds journals of other modules only, the "
            "newest of them " +
            other.Name() + (sameIdentity ? " (with another certificate)" : "") + " up to its sale " +
            std::to_string(journal.newestOtherTrail.lastSale) + " (" + journal.newestOtherFile +
            "). Records from now on are this module's; if that module's state file was lost, "
            "its counters went with it.");
    } else if (own.pairs == 0 && counters.sales > 0) {
        // Reached only when the folder gave no readable pair of any module; a new module that has
        // signed nothing gets no notice.
        check.notices.push_back(
            name + " has signed " + Counted(counters.sales, "sale") +
            ", but the journal folder holds no record of it: its journals are elsewhere or "
            "were removed.");
    }
    return check;
}

} // namespace kasse
