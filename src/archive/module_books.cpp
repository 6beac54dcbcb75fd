/*
 * Folds a module's stored records into one summary in a single ordered pass, then adds reports,
 * pairs and findings through further queries. The pass relies on the store delivering transactions
 * by ascending sequence number, since runs, gaps and repeats are found by comparing each number
 * with the one before. Any failing query ends the read with its error, so a caller never gets
 * partly filled books.
 */
#include "module_books.h"

#include <charconv>
#include <set>

namespace kasse {

namespace {

// Text that doesn't start with a number, or a value too large for 64 bits, gives 0; parsing stops
// at the first character that is no digit.
std::int64_t Number(std::string_view text)
{
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The parts are views into `text`, which must outlive them. Empty parts are kept, so an empty text
// gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

} // namespace

std::string RateOfHex(const std::string& hex)
{
    if (hex.empty())
        return "none";
    const std::int64_t hundredths = Number(hex); // packed decimal digits read as hex text
    // The extra zero keeps two decimals: 705 gives 7, then "0" and 5, so "7.05".
    return std::to_string(hundredths / 100) + "." + (hundredths % 100 < 10 ? "0" : "") +
           std::to_string(hundredths % 100);
}

Result<ModuleBooks> ReadModuleBooks(ArchiveStore& store, const ArchiveModule& module)
{
    using R = Result<ModuleBooks>;
    ModuleBooks books;
    books.module = module;
    std::set<std::pair<std::int64_t, std::string>> seen; // the same record from two pairs counts once
    std::map<std::pair<std::string, std::string>, DayRateTotal> totals;
    std::optional<std::int64_t> previous;
    int sameNumber = 1;
    // Must run before `previous` moves on, as it files the count under the number just left.
    const auto closeRepeat = [&] {
        if (sameNumber > 1 && previous)
            books.repeats.emplace_back(*previous, sameNumber);
        sameNumber = 1;
    };
    Status read = store.ForEachRecord(module, true, [&](const ArchivedRecord& r) {
        if (!r.seqNo || !seen.insert({*r.seqNo, r.signature}).second)
            return;
        ++books.transactions;
        books.invalid += r.verdict == "invalid" ? 1 : 0;
        books.unsigned_ += r.verdict == "unsigned" ? 1 : 0;
        const std::int64_t n = *r.seqNo;
        if (previous && n == *previous) {
            ++sameNumber;
        } else {
            closeRepeat();
            // Numbers 3, 4, 7 give the gap 1-2, the run 3-4, the gap 5-6 and the run 7-7.
            if (!books.runs.empty() && books.runs.back().last + 1 == n) {
                books.runs.back().last = n;
            } else {
                if (!books.runs.empty())
                    books.gaps.push_back({books.runs.back().last + 1, n - 1});
                else if (n > 1)
                    books.gaps.push_back({1, n - 1});
                books.runs.push_back({n, n});
            }
        }
        previous = n;
        // Training records have already counted towards runs and repeats, so leaving here opens no
        // false gap.
        if (r.training) {
            ++books.training;
            return;
        }
        for (const std::string_view container : Split(r.containers, ';')) {
            const auto fields = Split(container, ':');
            if (fields.size() != 5)
                continue;
            DayRateTotal& t = totals[{r.date, std::string(fields[1])}];
            t.date = r.date;
            t.rate = std::string(fields[1]);
            ++t.sales;
            t.turnover += Number(fields[2]);
            t.vat += Number(fields[4]);
        }
    });
    // The last number has no successor to close its repeat.
    closeRepeat();
    if (!read)
        return R::Failure(read.error());
    for (auto& [key, total] : totals)
        books.totals.push_back(std::move(total));
    read = store.ForEachRecord(module, false, [&](const ArchivedRecord& r) { books.reports.push_back(r); });
    if (!read)
        return R::Failure(read.error());
    auto pairs = store.Pairs(module);
    if (!pairs)
        return R::Failure(pairs.error());
    books.pairs = std::move(pairs).value();
    for (const ArchivedPair& pair : books.pairs) {
        auto findings = store.Findings(pair.id);
        if (!findings)
            return R::Failure(findings.error());
        // A pair without findings gets no entry in the map.
        if (!findings->empty())
            books.findings[pair.id] = std::move(findings).value();
    }
    return books;
}

} // namespace kasse
