/*
 * Writes the archive's sales as CSV rows or as a JSON array. ExportTransactions first collects the
 * sales from the store, then builds one row or object for each, looking up its pair through a
 * small cache. The text helpers above it join items and amounts into single fields; CSV uses both,
 * while JSON keeps the amounts as objects and takes only the items as text. The output goes
 * straight to the stream, so the returned Status has to be checked even when the text looks
 * complete.
 */
#include "archive_export.h"

#include "core/json_writer.h"
#include "module_books.h"
#include "receipt_books.h"
#include "verify/sale_elements.h"
#include "verify/verify_output.h"

#include <map>

namespace kasse {

namespace {

// RFC 4180: quoted when it holds a separator, a quote or a line break; a leading
// formula sign is defused so that a spreadsheet does not run it.
std::string CsvField(std::string text)
{
    // Done before the quoting, so that the apostrophe ends up inside the quotes: =A1,B1 becomes
    // "'=A1,B1".
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@'))
        text.insert(0, "'");
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    // A quote inside the field is doubled: a"b becomes "a""b".
    for (const char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string ItemsText(const std::string& itemsBase64)
{
    // The separator goes before an item once there is text, so one item stands alone and no items
    // give an empty text.
    std::string text;
    for (const BookedItem& item : BookedItems(itemsBase64))
        text += (text.empty() ? "" : "; ") + FromJournalText(item.quantity + " " + item.unit + " " +
                                                             item.name + " " + AmountText(item.cents));
    return text;
}

std::string Optional(const std::optional<std::int64_t>& n)
{
    return n ? std::to_string(*n) : std::string();
}

// "7.00% 2.59 (VAT 0.17); 19.00% 1.19 (VAT 0.19)"
std::string AmountsText(const std::vector<ArchivedAmount>& amounts)
{
    std::string text;
    // An amount without a known VAT loses the bracket, which tells it from a VAT of 0.00.
    for (const ArchivedAmount& a : amounts)
        text += (text.empty() ? "" : "; ") + RateText(a.rateHundredths) + "% " + AmountText(a.turnover) +
                (a.vat ? " (VAT " + AmountText(*a.vat) + ")" : "");
    return text;
}

} // namespace

Status ExportTransactions(ArchiveStore& store, const std::optional<ArchiveModule>& module,
                          ExportFormat format, std::ostream& out)
{
    // Many sales share a pair, so each pair is read from the store once. References into a
    // std::map stay valid when others are added, which lets pairOf return one.
    std::map<std::int64_t, ArchivedPair> pairs;
    Status failed;
    const auto pairOf = [&](std::int64_t id) -> const ArchivedPair& {
        auto found = pairs.find(id);
        if (found == pairs.end()) {
            auto pair = store.Pair(id);
            // A Status is true while all is well, so this keeps the first failure and later ones
            // do not overwrite it. The export goes on with an empty pair, whose file name is
            // blank, and the failure is returned at the end.
            if (!pair && failed)
                failed = Status::FailureOf(pair);
            found = pairs.emplace(id, pair && *pair ? **pair : ArchivedPair{}).first;
        }
        return found->second;
    };
    // Rows are collected first: a statement in progress is not interleaved with others.
    std::vector<ArchivedRecord> records;
    // A failure here returns before a byte is written, unlike a failed pair lookup later.
    if (Status s = store.ForEachSale(module, [&](const ArchivedRecord& r) { records.push_back(r); }); !s)
        return s;
    if (format == ExportFormat::Csv)
        out << "tpId,tpIdNo,seqNo,date,time,operator,training,total,vat,amounts,items,signature,verdict,"
               "sFile,"
               "record\r\n";
    else
        out << "[\n";
    bool first = true;
    for (const ArchivedRecord& r : records) {
        const ArchivedPair& pair = pairOf(r.pairId);
        const std::string tpId = r.module ? r.module->tpId : "";
        const std::string tpIdNo = r.module ? std::to_string(r.module->tpIdNo) : "";
        std::int64_t total = 0;
        std::int64_t vat = 0;
        for (const ArchivedAmount& a : r.amounts) {
            total += a.turnover;
            // A missing VAT adds nothing to the sum; the JSON amounts below still show it as null.
            vat += a.vat.value_or(0);
        }
        // Hours and minutes: 14:05:33 becomes 14:05, and an empty time stays empty.
        const std::string time = r.time.substr(0, 5);
        if (format == ExportFormat::Csv) {
            out << CsvField(tpId) << ',' << tpIdNo << ',' << Optional(r.seqNo) << ',' << r.date << ',' << time
                << ',' << CsvField(r.operatorId) << ',' << (r.training ? 1 : 0) << ',' << AmountText(total)
                << ',' << AmountText(vat) << ',' << CsvField(AmountsText(r.amounts)) << ','
                << CsvField(ItemsText(r.items)) << ',' << r.signature << ',' << r.verdict << ','
                << CsvField(pair.sFile) << ',' << r.index << "\r\n";
            continue;
        }
        JsonWriter json;
        json.BeginObject().Key("tpId").String(tpId).Key("tpIdNo");
        r.module ? json.Number(r.module->tpIdNo) : json.Null();
        json.Key("seqNo");
        r.seqNo ? json.Number(*r.seqNo) : json.Null();
        json.Key("date").String(r.date).Key("time").String(time);
        json.Key("operator").String(r.operatorId).Key("training").Bool(r.training);
        json.Key("totalCents").Number(total).Key("vatCents").Number(vat).Key("amounts").BeginArray();
        for (const ArchivedAmount& a : r.amounts) {
            json.BeginObject().Key("container").Number(a.container).Key("rateHundredths");
            a.rateHundredths ? json.Number(*a.rateHundredths) : json.Null();
            json.Key("turnoverCents").Number(a.turnover).Key("vatCents");
            a.vat ? json.Number(*a.vat) : json.Null();
            json.EndObject();
        }
        json.EndArray().Key("items").String(ItemsText(r.items));
        json.Key("signature").String(r.signature).Key("verdict").String(r.verdict);
        json.Key("sFile").String(pair.sFile).Key("record").Number(r.index).EndObject();
        // The separator stands before each object but the first, so no comma trails. Without sales
        // the array is "[", a line break and "]".
        out << (first ? "" : ",\n") << json.Text();
        first = false;
    }
    if (format == ExportFormat::Json)
        out << (first ? "" : "\n") << "]\n";
    return failed;
}

} // namespace kasse
