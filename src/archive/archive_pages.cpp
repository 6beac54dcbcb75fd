/*
 * Renders the archive as complete HTML pages: a list of the modules, and the books of one module
 * identity. Both entry points read from the store first and hand its failure back instead of a
 * partial page; the finished body then goes into a common frame. The list links to the books by
 * identity, and since several modules can claim the same one, the books page shows a section for
 * each of them. Archive text is escaped at the point where it enters the markup, so the helpers
 * that build names return it raw. Nothing is kept between calls.
 */
#include "archive_pages.h"

#include "module_books.h"
#include "verify/sale_elements.h"
#include "verify/verify_output.h"
#include "verify/verify_page.h"

namespace kasse {

namespace {

// Written into each page, so that a page needs no second request. The markup below relies on the
// class names n, bad and ok.
constexpr const char* kStyle = R"(
body{margin:0;background:#eef0f3;color:#1f2933;font:15px/1.5 "DejaVu Sans","Liberation Sans",system-ui,sans-serif}
main{max-width:900px;margin:0 auto;padding:32px 20px}
h1{font-size:20px;margin:0 0 16px}
h2{font-size:16px;margin:28px 0 8px}
table{border-collapse:collapse;background:#fff;box-shadow:0 1px 3px rgba(0,0,0,.12)}
th,td{padding:4px 10px;border-bottom:1px solid #e4e7eb;text-align:left;vertical-align:top}
td.n{text-align:right;font-variant-numeric:tabular-nums}
.bad{color:#c0262d;font-weight:600}
.ok{color:#1e7e34;font-weight:600}
)";

// The title is escaped here, but the body is inserted as it is: callers must have escaped every
// text in it.
std::string Page(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           HtmlEscape(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<main>\n<h1>" +
           HtmlEscape(title) + "</h1>\n" + body + "</main>\n</body>\n</html>\n";
}

std::string ModuleName(const ArchiveModule& m)
{
    return m.tpId + " " + std::to_string(m.tpIdNo);
}

// How a module of an identity is told from another of the same identity.
std::string CertificateName(const ArchivedModule& m)
{
    // The first 16 hex digits stand for the digest. A module stored under its identity alone has
    // no digest to show.
    return m.certificateSha256.empty()
               ? "certificate unknown"
               : "certificate SHA-256 " + m.certificateSha256.substr(0, 16) + "\u2026";
}

// {7, 7} gives "7" and {3, 9} gives "3 to 9".
std::string Range(const SequenceRun& run)
{
    return run.first == run.last ? std::to_string(run.first)
                                 : std::to_string(run.first) + " to " + std::to_string(run.last);
}

// Takes raw text. Passing text that is already escaped would show the entities to the reader, as
// "&" would become "&amp;amp;".
std::string Cell(const std::string& text, bool number = false)
{
    return std::string(number ? "<td class=\"n\">" : "<td>") + HtmlEscape(text) + "</td>";
}

// A URL query value: everything but letters and digits %-escaped.
std::string QueryEscape(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and the shift below would
        // index outside the digits. As unsigned it gives "%C3", and "/" gives "%2F".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += static_cast<char>(c);
        else
            out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

} // namespace

Result<std::string> ModuleListHtml(ArchiveStore& store)
{
    auto modules = store.Modules();
    if (!modules)
        return Result<std::string>::FailureOf(modules);
    std::string body = "<table>\n<tr><th>Module</th><th>Certificate</th></tr>\n";
    for (std::size_t i = 0; i < modules->size(); ++i) {
        const ArchivedModule& m = (*modules)[i];
        // Looks only at direct neighbours, so it depends on the store listing modules of the same
        // identity next to each other.
        const auto same = [&](std::size_t j) {
            return j < modules->size() && (*modules)[j].identity == m.identity;
        };
        // Of the rows A, A, B the first A matches the next row, the second A the previous one, and
        // B neither. Testing i > 0 first keeps i - 1 from wrapping around.
        const bool shared = same(i + 1) || (i > 0 && same(i - 1));
        body += "<tr><td><a href=\"/archive/module?tpId=" + QueryEscape(m.identity.tpId) +
                "&amp;tpIdNo=" + std::to_string(m.identity.tpIdNo) + "\">" +
                HtmlEscape(ModuleName(m.identity)) + "</a></td>" + Cell(CertificateName(m)) +
                (shared ? "<td class=\"bad\">two modules claim this identity</td>" : "") + "</tr>\n";
    }
    body += "</table>\n";
    // Replaces the empty table rather than following it.
    if (modules->empty())
        body = "<p>No journal was handed in yet.</p>\n";
    return Page("Archive: modules", body);
}

namespace {

// Gives the sections of one module without the page frame, so that the books of several modules
// can be put one after another.
std::string BooksHtml(const ModuleBooks& b)
{
    std::string body;

    body += "<h2>Sequence</h2>\n<p>" + std::to_string(b.transactions) + " transactions (" +
            std::to_string(b.invalid) + " invalid, " + std::to_string(b.unsigned_) + " unsigned, " +
            std::to_string(b.training) + " training). ";
    if (b.gaps.empty() && b.repeats.empty()) {
        body += "<span class=\"ok\">No gap, no repeat.</span>";
    } else {
        body += "<span class=\"bad\">" + std::to_string(b.gaps.size()) + " gaps, " +
                std::to_string(b.repeats.size()) + " repeats.</span>";
    }
    body += "</p>\n<table>\n<tr><th>Numbers</th><th>State</th></tr>\n";
    // Index of the next gap to print. It moves on across the runs, so no gap is printed twice.
    std::size_t g = 0;
    for (std::size_t r = 0; r < b.runs.size(); ++r) {
        // Merges the two lists by their first number, which needs both in ascending order. With
        // the runs 1 to 5 and 8 to 9 and the gap 6 to 7, the rows are 1 to 5 handed in, 6 to 7
        // missing, 8 to 9 handed in.
        while (g < b.gaps.size() && b.gaps[g].first < b.runs[r].first)
            body += "<tr>" + Cell(Range(b.gaps[g++])) + "<td class=\"bad\">missing</td></tr>\n";
        body += "<tr>" + Cell(Range(b.runs[r])) + "<td>handed in</td></tr>\n";
    }
    body += "</table>\n";
    if (!b.repeats.empty()) {
        body += "<h2>Repeats</h2>\n<table>\n<tr><th>Number</th><th>Different records</th></tr>\n";
        for (const auto& [number, times] : b.repeats)
            body +=
                "<tr>" + Cell(std::to_string(number), true) + Cell(std::to_string(times), true) + "</tr>\n";
        body += "</table>\n";
    }

    body += "<h2>Daily totals per VAT rate</h2>\n<table>\n<tr><th>Date</th><th>Rate %</th><th>Sales</th>"
            "<th>Turnover</th><th>VAT</th></tr>\n";
    for (const DayRateTotal& t : b.totals)
        body += "<tr>" + Cell(t.date) + Cell(RateText(t.rateHundredths), true) +
                Cell(std::to_string(t.sales), true) + Cell(AmountText(t.turnover), true) +
                Cell(AmountText(t.vat), true) + "</tr>\n";
    body += "</table>\n";

    body += "<h2>Reports</h2>\n<table>\n<tr><th>Report</th><th>Date</th><th>Months</th><th>Covers</th>"
            "<th>Current</th><th>Verdict</th></tr>\n";
    for (const ArchivedRecord& r : b.reports) {
        // Both ends must be known before either is read; a report with only one of them shows
        // "none".
        const std::string covers = r.firstSeq && r.lastSeq ? Range({*r.firstSeq, *r.lastSeq}) : "none";
        // A missing report number shows as "?", a missing current number as an empty cell. An
        // empty first month marks a daily report; otherwise the day is cut off, so "2024-01-01"
        // shows as "2024-01".
        body += "<tr>" + Cell(r.reportNo ? std::to_string(*r.reportNo) : "?", true) +
                Cell(r.date + " " + r.time.substr(0, 5)) +
                Cell(r.firstMonth.empty() ? "daily"
                                          : r.firstMonth.substr(0, 7) + " to " + r.lastMonth.substr(0, 7)) +
                Cell(covers) + Cell(r.currentSeq ? std::to_string(*r.currentSeq) : "", true) +
                Cell(r.verdict) + "</tr>\n";
    }
    body += "</table>\n";

    // Superseded states are listed too, with a note, so a pair handed in several times can take
    // several rows.
    body += "<h2>Journal pairs and findings</h2>\n<table>\n<tr><th>Pair</th><th>Handed in</th><th>Errors</th>"
            "<th>Notices</th></tr>\n";
    for (const ArchivedPair& p : b.pairs)
        body += "<tr>" +
                Cell(p.sFile + " / " + p.lFile + (p.closed ? "" : " (not closed)") +
                     (p.supersededBy ? " (an earlier state of a later pair)" : "")) +
                Cell(p.handedInAt + " UTC") + Cell(std::to_string(p.errors), true) +
                Cell(std::to_string(p.notices), true) + "</tr>\n";
    body += "</table>\n";
    // The findings stay grouped by pair, though the rows name only the file. Only those of
    // severity "error" are marked in red.
    if (!b.findings.empty()) {
        body += "<table>\n<tr><th>File</th><th>Record</th><th>Code</th><th>Message</th></tr>\n";
        for (const auto& [pair, findings] : b.findings)
            for (const ArchivedFinding& f : findings)
                body += "<tr>" + Cell(f.file) + Cell(std::to_string(f.record), true) + "<td class=\"" +
                        (f.severity == "error" ? "bad" : "") + "\">" + HtmlEscape(f.code) + "</td>" +
                        Cell(f.message) + "</tr>\n";
        body += "</table>\n";
    }
    return body;
}

} // namespace

// An identity without modules still gives a page that says so, not a failure. If the books of one
// module cannot be read, the whole page fails, so a reader never takes a part for the whole.
Result<std::string> ModuleBooksHtml(ArchiveStore& store, const ArchiveModule& module)
{
    auto modules = store.ModulesOf(module);
    if (!modules)
        return Result<std::string>::FailureOf(modules);
    std::string body;
    if (modules->empty())
        body = "<p>No journal of this module was handed in.</p>\n";
    if (modules->size() > 1)
        body += "<p class=\"bad\">" + std::to_string(modules->size()) +
                " modules claim this identity, each with a certificate of its own: their books are kept "
                "apart.</p>\n";
    for (const ArchivedModule& m : *modules) {
        // Read for each module separately, so that sequence numbers and totals of two certificates
        // are never mixed.
        auto books = ReadModuleBooks(store, m);
        if (!books)
            return Result<std::string>::FailureOf(books);
        // A heading by certificate is needed only where several sections must be told apart.
        if (modules->size() > 1)
            body += "<h2>" + HtmlEscape(CertificateName(m)) + "</h2>\n";
        body += BooksHtml(*books);
    }
    return Page("Books of module " + ModuleName(module), body);
}

} // namespace kasse
