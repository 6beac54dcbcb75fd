/*
 * Passes once over a module's transaction records to build runs, gaps, repeats and daily VAT
 * totals, then adds the reports, the pairs and their findings. The pass relies on records arriving
 * in ascending sequence number, since each is compared with the number before it and the end of
 * the last run. The first store call that fails ends the reading, and the caller gets that failure
 * instead of half-filled books.
 */
#include "module_books.h"

#include <set>

namespace kasse {

std::string RateText(const std::optional<int>& hundredths)
{
    if (!hundredths)
        return "none";
    // 705 gives "7.05": the remainder 5 needs the zero in front, or it would read as 7.5.
    return std::to_string(*hundredths / 100) + "." + (*hundredths % 100 < 10 ? "0" : "") +
           std::to_string(*hundredths % 100);
}

Result<ModuleBooks> ReadModuleBooks(ArchiveStore& store, const ArchivedModule& module)
{
    using R = Result<ModuleBooks>;
    ModuleBooks books;
    books.module = module;
    auto same = store.ModulesOf(module.identity);
    if (!same)
        return R::FailureOf(same);
    for (ArchivedModule& other : same.value()) {
        if (other.id != module.id)
            books.sameIdentity.push_back(std::move(other));
    }
    std::set<std::pair<std::int64_t, std::string>> seen; // the same record from two pairs counts once
    std::map<std::pair<std::string, std::optional<int>>, DayRateTotal> totals;
    std::optional<std::int64_t> previous;
    int sameNumber = 1;
    // Runs before `previous` moves on, so it still names the number being left; the call after the
    // pass covers the last number.
    const auto closeRepeat = [&] {
        if (sameNumber > 1 && previous)
            books.repeats.emplace_back(*previous, sameNumber);
        sameNumber = 1;
    };
    Status read = store.ForEachRecord(module.id, true, [&](const ArchivedRecord& r) {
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
            // Numbers 3, 4, 4, 7 give the runs 3-4 and 7-7, the gaps 1-2 and 5-6, and the repeat 4
            // with a count of 2.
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
        // Training and unsigned records have taken part in the runs and gaps by now; they are kept
        // out of the totals only.
        if (r.training) {
            ++books.training;
            return;
        }
        if (r.verdict == "unsigned")
            return;
        for (const ArchivedAmount& a : r.amounts) {
            DayRateTotal& t = totals[{r.date, a.rateHundredths}];
            t.date = r.date;
            t.rateHundredths = a.rateHundredths;
            ++t.sales;
            t.turnover += a.turnover;
            t.vat += a.vat.value_or(0);
        }
    });
    closeRepeat();
    if (!read)
        return R::FailureOf(read);
    for (auto& [key, total] : totals)
        books.totals.push_back(std::move(total));
    read =
        store.ForEachRecord(module.id, false, [&](const ArchivedRecord& r) { books.reports.push_back(r); });
    if (!read)
        return R::FailureOf(read);
    auto pairs = store.Pairs(module.id);
    if (!pairs)
        return R::FailureOf(pairs);
    books.pairs = std::move(pairs).value();
    for (const ArchivedPair& pair : books.pairs) {
        auto findings = store.Findings(pair.id);
        if (!findings)
            return R::FailureOf(findings);
        // A pair without findings gets no entry in the map.
        if (!findings->empty())
            books.findings[pair.id] = std::move(findings).value();
    }
    return books;
}

} // namespace kasse
