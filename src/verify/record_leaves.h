#pragma once

// A journal record as a flat list of element paths and texts ("containerVat2/turnover",
// "149"), what the S record's bytes imply for its L partner in the same form, and the
// comparison of the two. Inside the journal audit only.

#include "core/bytes.h"
#include "core/result.h"
#include "journal_reader.h"
#include "sale_elements.h"

#include <string>
#include <string_view>
#include <vector>

namespace kasse {

struct Leaf
{
    std::string path;
    std::string text;
};
using Leaves = std::vector<Leaf>;

// The leaves below `element`, paths joined with "/"; children named in `skip` left out.
void Flatten(const XmlElement& element, const std::string& prefix, Leaves& out,
             const std::vector<std::string_view>& skip = {});

// What differs between the leaves the S record implies and those of the L record; at
// most three findings, and none after the first place where the elements part ways.
std::vector<std::string> CompareLeaves(const Leaves& expected, const Leaves& actual);

// The item elements of itemListEncoded as the L record's itemList shows them.
Result<Leaves> ItemLeaves(const Bytes& items);
// The L record's items, names in their identifier form as the encoded list holds them.
Leaves ItemLeaves(const XmlElement& itemList);

// The L transaction record the request and response imply (without item list and digest).
Leaves ExpectedTransactionLeaves(const TransactionRequestFields& request,
                                 const TransactionResponseFields* answer);
// The L report record the request and response imply.
Leaves ExpectedReportLeaves(const ReportRequestFields& request, const ReportResponseFields* response);

// A journal text for a message: UTF-8, quoted, long ones shortened.
std::string QuotedJournalText(const std::string& journalText);

} // namespace kasse
