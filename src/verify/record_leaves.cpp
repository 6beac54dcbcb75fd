/*
 * Brings a signed request with its answer and the XML records of the journal into one common form,
 * an ordered list of leaves with a path and a text, so that the two can be compared. Flatten and
 * the XML form of ItemLeaves build the list from what the journal shows; the Expected functions
 * and the byte form of ItemLeaves build it from the decoded data. CompareLeaves walks two such
 * lists by position, so the order in which leaves are added matters as much as their texts.
 */
#include "record_leaves.h"

#include "core/json_writer.h"
#include "core/numbers.h"
#include "protocol/big_endian.h"
#include "protocol/identifier.h"
#include "protocol/packed_decimal.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"

#include <algorithm>

namespace kasse {

namespace {

std::string Hex2(std::uint8_t value)
{
    return BytesToHex(Bytes{value});
}

} // namespace

// Goes depth first in document order: a containerVat1 holding a turnover gives the path
// "containerVat1/turnover". Leaves are appended to `out`, whose earlier content stays.
void Flatten(const XmlElement& element, const std::string& prefix, Leaves& out,
             const std::vector<std::string_view>& skip)
{
    for (const XmlElement& child : element.children) {
        // Holds for the direct children only; the list is not handed down, so an element of the
        // same name deeper inside is kept.
        if (std::find(skip.begin(), skip.end(), child.name) != skip.end())
            continue;
        // An empty element still gives a leaf with empty text, which is how markers such as
        // "training" are matched. For an element with children only the children count, not its
        // own text.
        if (child.children.empty())
            out.push_back({prefix + child.name, child.text});
        else
            Flatten(child, prefix + child.name + "/", out);
    }
}

// Turns journal bytes into quoted UTF-8 for a message; a text of 41 characters shows its first 40
// and "...".
std::string QuotedJournalText(const std::string& journalText)
{
    // Shortened while still one byte a character.
    constexpr std::size_t kLongest = 40;
    if (journalText.size() > kLongest)
        return "'" + FromJournalText(journalText.substr(0, kLongest)) + "...'";
    return "'" + FromJournalText(journalText) + "'";
}

// `expected` is what the S record implies, `actual` what the L record shows. An empty result means
// that both agree in paths, texts and order; at most three differences are listed.
std::vector<std::string> CompareLeaves(const Leaves& expected, const Leaves& actual)
{
    std::vector<std::string> differences;
    const std::size_t n = std::max(expected.size(), actual.size());
    for (std::size_t i = 0; i < n && differences.size() < 3; ++i) {
        // One list has ended: the first leaf left over in the other is reported and the rest is
        // not.
        if (i >= actual.size()) {
            differences.push_back("L lacks " + expected[i].path + " (" + QuotedJournalText(expected[i].text) +
                                  " in S)");
            break;
        }
        if (i >= expected.size()) {
            differences.push_back("L has " + actual[i].path + " " + QuotedJournalText(actual[i].text) +
                                  " that the S record does not carry");
            break;
        }
        // Once the paths differ, the lists are out of step and each later position would be
        // reported too. With date, time, currency against date, currency the one message is that L
        // has currency where S implies time. Differing texts leave the lists in step, so the loop
        // goes on after them.
        if (expected[i].path != actual[i].path) {
            differences.push_back("L has " + actual[i].path + " where S implies " + expected[i].path);
            break;
        }
        if (expected[i].text != actual[i].text)
            differences.push_back(expected[i].path + " is " + QuotedJournalText(actual[i].text) + " in L, " +
                                  QuotedJournalText(expected[i].text) + " in S");
    }
    return differences;
}

// The item elements of itemListEncoded as the L record's itemList shows them.
Result<Leaves> ItemLeaves(const Bytes& items)
{
    auto elements = SplitElements(items);
    if (!elements)
        return Result<Leaves>::Failure("item list: " + elements.error(), elements.local());
    Leaves leaves;
    int item = 0;
    for (const TlvElement& e : *elements) {
        // A quantity opens the next item, and the elements up to the next quantity belong to it.
        // Numbering starts at 1, so 0 means that no item is open yet.
        if (e.tag == tag::kItemQuantity)
            ++item;
        else if (item == 0)
            return Result<Leaves>::Failure("item list: it does not start with a quantity");
        const std::string prefix = "itemList/item" + std::to_string(item) + "/";
        const std::string text(e.value.begin(), e.value.end());
        switch (e.tag) {
        case tag::kItemQuantity:
            leaves.push_back({prefix + "qnt", text});
            break;
        case tag::kItemUnit:
            leaves.push_back({prefix + "unit", text});
            break;
        case tag::kItemName:
            leaves.push_back({prefix + "name", text});
            break;
        // Markers: the journal side has an empty element for them, so any value bytes are left out
        // of the leaf.
        case tag::kItemDiscountSurcharge:
            leaves.push_back({prefix + "discountSurcharge", ""});
            break;
        case tag::kItemVoucher:
            leaves.push_back({prefix + "voucher", ""});
            break;
        case tag::kItemThirdParty:
            leaves.push_back({prefix + "thirdParty", ""});
            break;
        default: {
            const auto amount = ParseSignedBcd(e.value);
            // The six price tags follow one another, so kItemPrice1 + 2 gives "price3". Any other
            // tag, or a price that is no packed amount, fails the whole list.
            if (e.tag < tag::kItemPrice1 || e.tag > tag::kItemPrice1 + 5 || !amount)
                return Result<Leaves>::Failure("item list: element " + TagText(e.tag) + " at byte " +
                                               std::to_string(e.offset) + " is no item element");
            leaves.push_back(
                {prefix + "price" + std::to_string(e.tag - tag::kItemPrice1 + 1), std::to_string(*amount)});
        }
        }
    }
    return leaves;
}

// The L record's items; the register writes names as typed, the encoded list their
// identifier form, and an item whose quantity did not fit as an empty element.
Leaves ItemLeaves(const XmlElement& itemList)
{
    Leaves leaves;
    int item = 0;
    for (const XmlElement& e : itemList.children) {
        if (e.name != "item") {
            // The encoded list yields no path of this form, so such an element shows up as a
            // difference.
            leaves.push_back({"itemList/" + e.name, e.text});
            continue;
        }
        // Skipped before the number is raised: with the second of three items empty, the third
        // becomes item2, as in the encoded list, which leaves that item out.
        if (e.children.empty())
            continue;
        const std::string prefix = "itemList/item" + std::to_string(++item) + "/";
        // Names are brought to their identifier form here because the encoded list carries them
        // that way; the other fields are compared as written.
        for (const XmlElement& field : e.children)
            leaves.push_back(
                {prefix + field.name, field.name == "name" ? NormalizeIdent(field.text) : field.text});
    }
    return leaves;
}

// The leaves are added in the order in which the journal record has to show them; moving one makes
// CompareLeaves report records that agree. Optional fields add a leaf only when present. Without
// an answer the list ends after the request's own fields.
Leaves ExpectedTransactionLeaves(const TransactionRequestFields& r, const TransactionResponseFields* answer)
{
    Leaves out;
    out.push_back({"date", r.date});
    out.push_back({"time", r.time});
    if (r.operatorId)
        out.push_back({"operatorId", *r.operatorId});
    // 03 D2 is 978, the ISO 4217 number of the euro, written here with four digits; other values
    // appear as their hex digits.
    if (r.currency)
        out.push_back({"currency", *r.currency == Bytes{0x03, 0xD2} ? "0978" : BytesToHex(*r.currency)});
    if (r.vatAddon)
        out.push_back({"vatAddon", ""});
    if (r.training)
        out.push_back({"training", ""});
    if (r.deliveryNote)
        out.push_back({"deliverynote", ""});
    // An amount that is present but zero still gives a leaf with "0"; only an absent one is left
    // out.
    for (const VatContainerFields& c : r.containers) {
        const std::string prefix = "containerVat" + std::to_string(c.number) + "/";
        out.push_back({prefix + "turnover", std::to_string(c.turnover)});
        if (c.turnoverNeg)
            out.push_back({prefix + "turnoverNeg", std::to_string(*c.turnoverNeg)});
        if (c.vat)
            out.push_back({prefix + "vat", std::to_string(*c.vat)});
        out.push_back({prefix + "vatRate", RateBcdToText(c.rate)});
        if (c.thirdParty)
            out.push_back({prefix + "turnoverthirdparty", std::to_string(*c.thirdParty)});
    }
    if (r.agencyTotal)
        out.push_back({"containerThirdparty/turnover", std::to_string(*r.agencyTotal)});
    if (r.deliveryNoteTotal)
        out.push_back({"containerDeliverynote/turnover", std::to_string(*r.deliveryNoteTotal)});
    if (answer) {
        out.push_back({"tpId", answer->tpId});
        // As the register writes a sale's numbers: unsigned.
        out.push_back({"tpIdNo", BigEndianToUnsignedDecimal(answer->tpIdNoBytes)});
        out.push_back({"seqNoTransaction", BigEndianToUnsignedDecimal(answer->seqNoBytes)});
        out.push_back({"sig", BytesToHex(answer->signature)});
        if (answer->debugHash)
            out.push_back({"debugHashTransaction", BytesToHex(*answer->debugHash)});
    }
    return out;
}

// Order matters here as for a transaction. Without an answer only date and time are known, and the
// list ends there.
Leaves ExpectedReportLeaves(const ReportRequestFields& request, const ReportResponseFields* r)
{
    Leaves out;
    out.push_back({"date", request.date});
    out.push_back({"time", request.time});
    if (!r)
        return out;
    out.push_back({"lifeCycle", Hex2(r->lifecycle)});
    out.push_back({"tpId", r->tpId});
    // The module number takes the unsigned conversion, the counters below take BigEndianToDecimal;
    // the texts have to match the journal digit for digit, so the two are not interchangeable.
    out.push_back({"tpIdNo", BigEndianToUnsignedDecimal(r->tpIdNoBytes)});
    out.push_back({"seqNoReport", BigEndianToDecimal(r->reportNoBytes)});
    if (r->firstBytes)
        out.push_back({"seqNoTransactionFirst", BigEndianToDecimal(*r->firstBytes)});
    if (r->lastBytes)
        out.push_back({"seqNoTransactionLast", BigEndianToDecimal(*r->lastBytes)});
    if (r->currentBytes)
        out.push_back({"seqNoTransaction", BigEndianToDecimal(*r->currentBytes)});
    for (const ReportContainerFields& c : r->containers) {
        // Worked out for each container but used only for tags above kContainer6; what is neither
        // agency nor delivery total counts as training.
        const char* special = c.tag == tag::kAgency          ? "containerThirdparty"
                              : c.tag == tag::kDeliveryTotal ? "containerDeliverynote"
                                                             : "containerTraining";
        // The VAT container tags follow one another, so kContainer1 + 2 gives "containerVat3/".
        // The test relies on the special totals having higher tags.
        const std::string prefix =
            (c.tag <= tag::kContainer6 ? "containerVat" + std::to_string(c.tag - tag::kContainer1 + 1)
                                       : special) +
            "/";
        out.push_back({prefix + "turnover", DecodeSignedBcd(c.turnover)});
        // VAT containers show a rate and perhaps a negative turnover, the special ones a count
        // instead.
        if (c.tag <= tag::kContainer6) {
            if (c.turnoverNeg)
                out.push_back({prefix + "turnoverNeg", DecodeSignedBcd(*c.turnoverNeg)});
            out.push_back({prefix + "vatRate", RateBcdToText(c.rate)});
        } else {
            out.push_back({prefix + "cnt", BigEndianToDecimal(c.count)});
        }
        // Both flags are shown by an empty element and come last in their container.
        if (c.overflow)
            out.push_back({prefix + "overflow", ""});
        if (c.vatChange)
            out.push_back({prefix + "vatChange", ""});
    }
    // The signature is optional in a report answer, unlike in a transaction's, where the leaf is
    // added each time.
    if (r->signature)
        out.push_back({"sig", BytesToHex(*r->signature)});
    return out;
}

} // namespace kasse
