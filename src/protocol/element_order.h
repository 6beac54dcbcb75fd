#pragma once

// The order of the elements in the module's requests and answers, written once. A layout
// lists a record's elements as they stand one after another: whether each must be there,
// whether the data the module signs keeps it, the module generations that send it, and
// for a container the layout of the elements inside. The module and the verifier read by
// the layouts (record_readers.h); the module's answers and the register's requests are
// held to them.

#include "core/bytes.h"
#include "core/result.h"
#include "tags.h"
#include "tlv.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kasse {

// The generations an element belongs to, as bits: ModuleGeneration 1 and 2.
inline constexpr std::uint8_t kGeneration1 = 1;
inline constexpr std::uint8_t kGeneration2 = 2;
inline constexpr std::uint8_t kBothGenerations = kGeneration1 | kGeneration2;
// A reader that does not know the module (the verifier) allows what either one sends.
inline constexpr int kAnyGeneration = 0;

struct ElementRule;
using Layout = std::span<const ElementRule>;

struct ElementRule
{
    std::uint8_t tag = 0;
    // Above `tag`: a run of tags up to this one, each at most once and in rising order
    // (the VAT containers E1 to E6).
    std::uint8_t lastTag = 0;
    bool required = false;
    bool signedData = true; // kept in the data the module signs
    std::uint8_t generations = kBothGenerations;
    // The layout inside a container; none for an element with a plain value.
    const ElementRule* inner = nullptr;
    std::size_t innerCount = 0;

    constexpr bool Holds(std::uint8_t t) const
    {
        return t == tag || (lastTag > tag && t > tag && t <= lastTag);
    }
    constexpr bool Constructed() const { return inner != nullptr; }
    constexpr Layout Inner() const { return {inner, innerCount}; }
};

// How a request may stand: as sent, or as sent or as the signed data keeps it (what the
// receipt carries): then the elements the signature leaves out may be missing.
enum class RecordForm : std::uint8_t
{
    Sent,
    SentOrSigned,
};

namespace layout {

// A container whose elements stand in `inner`.
constexpr ElementRule Container(std::uint8_t tag, Layout inner, bool signedData = true,
                                std::uint8_t generations = kBothGenerations, std::uint8_t lastTag = 0)
{
    return {tag, lastTag, false, signedData, generations, inner.data(), inner.size()};
}

// Pieces one after another: the pieces several layouts share are written once.
template <std::size_t... N>
constexpr std::array<ElementRule, (N + ...)> Join(const ElementRule (&... pieces)[N])
{
    std::array<ElementRule, (N + ...)> out{};
    std::size_t at = 0;
    ((std::copy(pieces, pieces + N, out.begin() + static_cast<std::ptrdiff_t>(at)), at += N), ...);
    return out;
}

// Every request begins with the date and time, a sale's answer and a report's name the
// module first.
inline constexpr ElementRule kClock[] = {
    {.tag = tag::kDate, .required = true},
    {.tag = tag::kTime, .required = true},
};
inline constexpr ElementRule kIdentity[] = {
    {.tag = tag::kTpId, .required = true},
    {.tag = tag::kTpIdNo, .required = true},
};

// Inside a VAT container of a transaction request.
inline constexpr ElementRule kRequestVatContainer[] = {
    {.tag = tag::kTurnover, .required = true},
    {.tag = tag::kTurnoverNeg, .signedData = false},
    {.tag = tag::kVat, .required = true, .signedData = false},
    {.tag = tag::kVatRate, .required = true},
    {.tag = tag::kThirdParty, .generations = kGeneration2},
};
// Inside the agency (E7) and delivery-note (E8) totals of a generation-1 request.
inline constexpr ElementRule kRequestTotalContainer[] = {
    {.tag = tag::kTurnover, .required = true},
};

// What a sale's request and VERIFY SIGNATURE share: operator and digest after the clock,
// the markers, and the VAT containers.
inline constexpr ElementRule kSaleHead[] = {
    {.tag = tag::kOperator},
    {.tag = tag::kDigest, .required = true},
};
inline constexpr ElementRule kMarkers[] = {
    {.tag = tag::kVatAddon},
    {.tag = tag::kTraining},
    {.tag = tag::kDeliveryNote, .generations = kGeneration2},
};
inline constexpr ElementRule kVatContainers[] = {
    Container(tag::kContainer1, kRequestVatContainer, true, kBothGenerations, tag::kContainer6),
};

// TRANSACTION's data field.
inline constexpr auto kTransactionRequest =
    Join(kClock, kSaleHead, {{.tag = tag::kCurrency, .required = true, .signedData = false}}, kMarkers,
         kVatContainers,
         {Container(tag::kAgency, kRequestTotalContainer, false, kGeneration1),
          Container(tag::kDeliveryTotal, kRequestTotalContainer, false, kGeneration1)});

// TRANSACTION's answer.
inline constexpr auto kTransactionResponse = Join(kIdentity, {{.tag = tag::kSeqNo, .required = true},
                                                              {.tag = tag::kSignature, .required = true},
                                                              {.tag = tag::kDebugHash}});

// VERIFY SIGNATURE's data field: the signed elements of the request before the
// containers, the answer's sequence number, the containers as sent, the signature.
inline constexpr auto kVerifySignature =
    Join(kClock, kSaleHead, kMarkers, {{.tag = tag::kSeqNo, .required = true}}, kVatContainers,
         {{.tag = tag::kSignature, .required = true}});

// REPORT's data field: the daily closings and the deactivation, the span, the activation.
inline constexpr auto kDailyReportRequest = Join(kClock);
inline constexpr auto kSpanReportRequest =
    Join(kClock, {{.tag = tag::kFirstMonth, .required = true}, {.tag = tag::kLastMonth, .required = true}});
inline constexpr auto kActivationRequest = Join(kClock, {{.tag = tag::kPin, .required = true}});

// Inside the containers of a report: VAT (E1 to E6), delivery note (E8), and agency and
// training (E7, E9), which add an overflow flag.
inline constexpr ElementRule kReportVatContainer[] = {
    {.tag = tag::kTurnover, .required = true},
    {.tag = tag::kTurnoverNeg},
    {.tag = tag::kVatRate, .required = true},
    {.tag = tag::kOverflow},
    {.tag = tag::kVatChange},
};
inline constexpr ElementRule kReportDeliveryNoteContainer[] = {
    {.tag = tag::kTurnover, .required = true},
    {.tag = tag::kCount, .required = true},
};
inline constexpr auto kReportTotalContainer = Join(kReportDeliveryNoteContainer, {{.tag = tag::kOverflow}});

// REPORT's answer.
inline constexpr auto kReportResponse =
    Join({{.tag = tag::kStatus, .required = true}}, kIdentity,
         {{.tag = tag::kReportNo, .required = true},
          {.tag = tag::kFirstSeqNo},
          {.tag = tag::kLastSeqNo},
          {.tag = tag::kSeqNo},
          Container(tag::kContainer1, kReportVatContainer, true, kBothGenerations, tag::kContainer6),
          Container(tag::kAgency, kReportTotalContainer),
          Container(tag::kDeliveryTotal, kReportDeliveryNoteContainer),
          Container(tag::kTrainingTotal, kReportTotalContainer),
          {.tag = tag::kSignature}});

} // namespace layout

// The rule of a tag in a layout; none when the layout has no place for it.
const ElementRule* RuleOf(Layout layout, std::uint8_t tag);
// The layout inside a container of `layout`; empty when `tag` is no container there.
Layout InnerLayout(Layout layout, std::uint8_t tag);
// Whether the layout has a place for the tag (at the top, not inside its containers).
bool Allows(Layout layout, std::uint8_t tag);

// Walks elements through a layout. Fails naming the first element out of its place, else
// the first one missing (" in " `where` when given); `each` is told every element in its
// place with its rule, and its failure ends the walk.
using ElementVisit = std::function<Status(const TlvElement&, const ElementRule&)>;
Status WalkLayout(std::span<const TlvElement> elements, Layout layout, const ElementVisit& each,
                  int generation = kAnyGeneration, RecordForm form = RecordForm::Sent,
                  const std::string& where = {});

// Every element whole inside its bytes, those inside the layout's containers as well;
// fails saying which one is not.
Status ElementsWhole(const Bytes& record, Layout layout);
// The record in its layout: whole, in order, nothing missing, inside the containers too.
Status CheckLayout(const Bytes& record, Layout layout, int generation = kAnyGeneration,
                   RecordForm form = RecordForm::Sent);

// A request's elements as the module signs them: without those the layout leaves out of
// the signed data, also inside the containers, whose lengths shrink with them.
Bytes CompactRequest(std::span<const TlvElement> elements);
// Whether the signed data leaves out this element of the request, or of a VAT container
// inside it.
bool LeftOutOfSignedData(std::uint8_t tag, bool insideVatContainer);

} // namespace kasse
