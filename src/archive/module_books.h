#pragma once

// A module's books as the auditor reads them from the archive: which sequence numbers
// were handed in (runs, gaps, numbers handed in more than once with different records),
// daily totals per VAT rate, the reports and the ranges they cover, the pairs and their
// findings.

#include "archive_store.h"

#include <map>

namespace kasse {

struct SequenceRun
{
    std::int64_t first = 0;
    std::int64_t last = 0;
};

struct DayRateTotal
{
    std::string date; // YYYY-MM-DD
    std::optional<int> rateHundredths;
    std::int64_t sales = 0;
    std::int64_t turnover = 0; // cents
    std::int64_t vat = 0;
};

struct ModuleBooks
{
    ArchivedModule module;
    // Other modules that claim the same identity (another certificate).
    std::vector<ArchivedModule> sameIdentity;
    std::int64_t transactions = 0; // distinct records
    std::int64_t invalid = 0;
    std::int64_t unsigned_ = 0;
    std::int64_t training = 0; // left out of the totals
    std::vector<SequenceRun> runs;
    std::vector<SequenceRun> gaps;
    // Numbers held by records that differ (another signature): the number and how many.
    std::vector<std::pair<std::int64_t, int>> repeats;
    std::vector<DayRateTotal> totals; // by date, then rate
    std::vector<ArchivedRecord> reports;
    std::vector<ArchivedPair> pairs;
    std::map<std::int64_t, std::vector<ArchivedFinding>> findings; // by pair id
};

Result<ModuleBooks> ReadModuleBooks(ArchiveStore& store, const ArchivedModule& module);

// "19.00" for 1900; "none" when there is no readable rate.
std::string RateText(const std::optional<int>& hundredths);

} // namespace kasse
