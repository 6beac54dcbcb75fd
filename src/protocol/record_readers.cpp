/*
 * Decodes transaction and report messages into field structs and refuses values that are not of
 * their form. Each Decode function leads to a Read function and puts the record's name in front of
 * its failure. The Read functions split the bytes into elements and give them to ReadElements,
 * which walks them along a layout and calls a lambda that picks the field by tag. The Keep helpers
 * test one value and store it, or return a failure that names the element. Containers are read the
 * same way one level down, and their failures travel up through KeepRead.
 */
#include "record_readers.h"

#include "big_endian.h"
#include "identifier.h"
#include "packed_decimal.h"
#include "tags.h"

namespace kasse {

namespace {

// Reads elements into their fields as the layout places them: `read` takes each element
// in its place and refuses a value not of its form.
template <typename Fields, typename Read>
Result<Fields> ReadElements(const Result<std::vector<TlvElement>>& elements, Layout layout, Fields fields,
                            Read read, int generation = kAnyGeneration, RecordForm form = RecordForm::Sent,
                            const std::string& where = {})
{
    if (!elements)
        return Result<Fields>::FailureOf(elements);
    // The lambda writes into this function's own `fields`, so what was read before a failure is
    // dropped with it and callers see no half-filled struct.
    const Status walked = WalkLayout(
        *elements, layout,
        [&](const TlvElement& e, const ElementRule& rule) { return read(fields, e, rule); }, generation, form,
        where);
    if (!walked)
        return Result<Fields>::FailureOf(walked);
    return fields;
}

Status Refused(const TlvElement& e, const std::string& why)
{
    // `why` follows the element's name directly, so the texts passed in begin with a blank.
    return Status::Failure(ElementAt(e) + why);
}

// Keeps the value of an element in its form, or says what it is not.
template <typename T, typename Into>
Status Keep(const TlvElement& e, std::optional<T> value, Into& into, const char* isNot)
{
    if (!value)
        return Refused(e, isNot);
    // Reached only with a value, so a refusal leaves `into` as it was. `into` may itself be an
    // optional, as turnoverNeg is, and then tells a missing element from a zero.
    into = std::move(*value);
    return {};
}

Status KeepDate(const TlvElement& e, std::string& into)
{
    return Keep(e, ParsePackedDate(e.value), into, " is no calendar date");
}

Status KeepTime(const TlvElement& e, std::string& into)
{
    return Keep(e, ParsePackedTime(e.value), into, " is no time of day");
}

template <typename Into>
Status KeepAmount(const TlvElement& e, Into& into)
{
    return Keep(e, ParseSignedBcd(e.value), into, " is no packed amount");
}

template <typename Into>
Status KeepNumber(const TlvElement& e, Into& into)
{
    return Keep(e, ParseBigEndian(e.value), into, " is no number of one to four bytes");
}

Status KeepRate(const TlvElement& e, Bytes& into)
{
    // An empty value is kept as an empty rate, since IsPackedRate accepts it.
    return Keep(e, IsPackedRate(e.value) ? std::optional(e.value) : std::nullopt, into, " is no packed rate");
}

Status KeepSignature(const TlvElement& e, Bytes& into, std::size_t& offset)
{
    // The length is the one test made here. Bytes and offset are set after it, so a refused
    // element changes neither.
    if (e.value.size() != kSignatureLength)
        return Refused(e, " holds " + std::to_string(e.value.size()) + " bytes, a signature has " +
                              std::to_string(kSignatureLength));
    into = e.value;
    offset = e.offset;
    return {};
}

Status KeepFlag(const TlvElement& e, bool& into, const char* what)
{
    // Presence alone sets the flag; even a single zero byte as value is refused, not read as
    // "off".
    if (!e.value.empty())
        return Refused(e, std::string(" is ") + what + " and carries no value");
    into = true;
    return {};
}

// The element's number and its bytes as they stand.
template <typename Number, typename Raw>
Status KeepNumberAndBytes(const TlvElement& e, Number& number, Raw& bytes)
{
    // The bytes keep the width the number was sent in, which the number itself loses. They are set
    // even when KeepNumber then refuses the element, so they mean nothing after a failure.
    bytes = e.value;
    return KeepNumber(e, number);
}

Result<VatContainerFields> ReadVatContainer(const Bytes& request, const TlvElement& container, int generation,
                                            RecordForm form)
{
    VatContainerFields fields;
    // Counts from kContainer1, which gives 1, the next tag 2; the numbers hold only while the
    // container tags are consecutive.
    fields.number = container.tag - tag::kContainer1 + 1;
    return ReadElements(
        SplitInside(request, container), layout::kRequestVatContainer, std::move(fields),
        [](VatContainerFields& c, const TlvElement& e, const ElementRule&) -> Status {
            switch (e.tag) {
            case tag::kTurnover:
                return KeepAmount(e, c.turnover);
            case tag::kTurnoverNeg:
                // The early return matters: turnoverNeg is dereferenced next and has a value only
                // after a successful KeepAmount. 50 0C is kept as 500, while 50 0D reads as -500
                // and is refused.
                if (Status kept = KeepAmount(e, c.turnoverNeg); !kept)
                    return kept;
                // The cancelled part, counted as a positive number.
                if (*c.turnoverNeg < 0)
                    return Refused(e, " is below zero; the cancelled turnover counts as a positive number");
                return {};
            case tag::kVat:
                return KeepAmount(e, c.vat);
            case tag::kVatRate:
                return KeepRate(e, c.rate);
            default:
                // Whatever other tag the layout admits is read as the third-party amount, so a new
                // element in the layout needs a case of its own.
                return KeepAmount(e, c.thirdParty);
            }
        },
        generation, form, ElementAt(container));
}

// E7 and E8: one turnover element.
Result<std::int64_t> ReadRequestTotal(const Bytes& request, const TlvElement& container)
{
    // The fields are a bare number here: `total` starts at 0 and is replaced by the amount, not
    // added to.
    return ReadElements(
        SplitInside(request, container), layout::kRequestTotalContainer, std::int64_t{0},
        [](std::int64_t& total, const TlvElement& e, const ElementRule&) { return KeepAmount(e, total); },
        kAnyGeneration, RecordForm::Sent, ElementAt(container));
}

template <typename T, typename Into>
Status KeepRead(Result<T> read, Into& into)
{
    // Turns a nested read into the Status that the calling lambda must return; the failure goes up
    // with its text unchanged.
    if (!read)
        return Status::FailureOf(read);
    into = std::move(read).value();
    return {};
}

Result<TransactionRequestFields> ReadTransactionRequest(const Bytes& request, int generation, RecordForm form)
{
    return ReadElements(
        SplitElements(request), layout::kTransactionRequest, TransactionRequestFields{},
        [&](TransactionRequestFields& fields, const TlvElement& e, const ElementRule&) -> Status {
            switch (e.tag) {
            case tag::kDate:
                return KeepDate(e, fields.date);
            case tag::kTime:
                return KeepTime(e, fields.time);
            case tag::kOperator:
                // The bytes are tested as they came and not normalized, so a name with a blank in
                // it is refused, not repaired.
                return Keep(e, IsIdentifier(e.value) ? std::optional(BytesToChars(e.value)) : std::nullopt,
                            fields.operatorId,
                            " is no operator name of 1 to 16 characters from \"!\" to \"~\"");
            case tag::kDigest:
                return Keep(e,
                            e.value.size() == kItemListDigestLength ? std::optional(e.value) : std::nullopt,
                            fields.digest, " is no 20-byte digest");
            case tag::kCurrency:
                return Keep(e, e.value.size() == 2 ? std::optional(e.value) : std::nullopt, fields.currency,
                            " is no currency");
            case tag::kVatAddon:
                return KeepFlag(e, fields.vatAddon, "a marker");
            case tag::kTraining:
                return KeepFlag(e, fields.training, "a marker");
            case tag::kDeliveryNote:
                return KeepFlag(e, fields.deliveryNote, "a marker");
            case tag::kAgency:
                return KeepRead(ReadRequestTotal(request, e), fields.agencyTotal);
            case tag::kDeliveryTotal:
                return KeepRead(ReadRequestTotal(request, e), fields.deliveryNoteTotal);
            default:
                // Tags without a case above are taken for VAT containers. The new entry joins the
                // list even when its read fails; the returned failure is what keeps it from being
                // used.
                return KeepRead(ReadVatContainer(request, e, generation, form),
                                fields.containers.emplace_back());
            }
        },
        generation, form);
}

Result<TransactionResponseFields> ReadTransactionResponse(const Bytes& response)
{
    return ReadElements(
        SplitElements(response), layout::kTransactionResponse, TransactionResponseFields{},
        [](TransactionResponseFields& fields, const TlvElement& e, const ElementRule&) -> Status {
            switch (e.tag) {
            case tag::kTpId:
                // Just an empty name is refused; the characters are not held to the identifier
                // class here.
                return Keep(e, e.value.empty() ? std::nullopt : std::optional(BytesToChars(e.value)),
                            fields.tpId, " names no module");
            case tag::kTpIdNo:
                return KeepNumberAndBytes(e, fields.tpIdNo, fields.tpIdNoBytes);
            case tag::kSeqNo:
                return KeepNumberAndBytes(e, fields.seqNo, fields.seqNoBytes);
            case tag::kSignature:
                return KeepSignature(e, fields.signature, fields.signatureOffset);
            default:
                // Kept at whatever length it has, with no test.
                fields.debugHash = e.value;
                return {};
            }
        });
}

Result<ReportRequestFields> ReadReportRequest(const Bytes& request, Layout layout)
{
    // The layout decides whether months are expected; one lambda serves both kinds of request, and
    // without month elements both month fields keep their initial state.
    return ReadElements(SplitElements(request), layout, ReportRequestFields{},
                        [](ReportRequestFields& fields, const TlvElement& e, const ElementRule&) -> Status {
                            switch (e.tag) {
                            case tag::kDate:
                                return KeepDate(e, fields.date);
                            case tag::kTime:
                                return KeepTime(e, fields.time);
                            case tag::kPin:
                                fields.pin = e.value;
                                return {};
                            default:
                                // ParsePackedMonth is just the test here; the field gets the
                                // digits, so 20 24 03 is kept as "202403". A tag other than
                                // kFirstMonth goes to lastMonth.
                                return Keep(
                                    e, ParsePackedMonth(e.value) ? ParseBcdDigits(e.value) : std::nullopt,
                                    e.tag == tag::kFirstMonth ? fields.firstMonth : fields.lastMonth,
                                    " is no month of three packed bytes");
                            }
                        });
}

Result<ReportContainerFields> ReadReportContainer(const Bytes& response, const TlvElement& container,
                                                  const ElementRule& rule)
{
    ReportContainerFields fields;
    fields.tag = container.tag;
    // The inner layout comes from the container's own rule, so one function reads containers of
    // different kinds; the stored tag tells them apart afterwards.
    return ReadElements(
        SplitInside(response, container), rule.Inner(), std::move(fields),
        [](ReportContainerFields& c, const TlvElement& e, const ElementRule&) -> Status {
            const auto amount = [&e](auto& into) {
                // Unlike amounts in requests, these stay packed: ParseSignedBcd only tests them,
                // and the bytes are stored with their leading zeros and sign nibble. The count
                // below is treated likewise.
                return Keep(e, ParseSignedBcd(e.value) ? std::optional(e.value) : std::nullopt, into,
                            " is no packed amount");
            };
            switch (e.tag) {
            case tag::kTurnover:
                return amount(c.turnover);
            case tag::kTurnoverNeg:
                return amount(c.turnoverNeg);
            case tag::kVatRate:
                return KeepRate(e, c.rate);
            case tag::kCount:
                return Keep(e, ParseBigEndian(e.value) ? std::optional(e.value) : std::nullopt, c.count,
                            " is no count");
            case tag::kOverflow:
                return KeepFlag(e, c.overflow, "a flag");
            default:
                return KeepFlag(e, c.vatChange, "a flag");
            }
        },
        kAnyGeneration, RecordForm::Sent, ElementAt(container));
}

Result<ReportResponseFields> ReadReportResponse(const Bytes& response)
{
    auto fields = ReadElements(
        SplitElements(response), layout::kReportResponse, ReportResponseFields{},
        [&response](ReportResponseFields& r, const TlvElement& e, const ElementRule& rule) -> Status {
            // Containers are told by their rule, not their tag, and must be taken out before the
            // switch, whose default would read them as a signature.
            if (rule.Constructed())
                return KeepRead(ReadReportContainer(response, e, rule), r.containers.emplace_back());
            switch (e.tag) {
            case tag::kStatus:
                return Keep(e, e.value.size() == 1 ? std::optional(e.value[0]) : std::nullopt, r.lifecycle,
                            " is no lifecycle state of one byte");
            case tag::kTpId:
                r.tpId = BytesToChars(e.value);
                return {};
            case tag::kTpIdNo:
                return KeepNumberAndBytes(e, r.tpIdNo, r.tpIdNoBytes);
            case tag::kReportNo:
                return KeepNumberAndBytes(e, r.reportNo, r.reportNoBytes);
            case tag::kFirstSeqNo:
                return KeepNumberAndBytes(e, r.first, r.firstBytes);
            case tag::kLastSeqNo:
                return KeepNumberAndBytes(e, r.last, r.lastBytes);
            case tag::kSeqNo:
                return KeepNumberAndBytes(e, r.current, r.currentBytes);
            default:
                // The optional signature comes into being when its element is met, so
                // signatureOffset has a meaning only if the signature is there.
                return KeepSignature(e, r.signature.emplace(), r.signatureOffset);
            }
        });
    // The sales a report covers are named by both ends or not at all.
    if (fields && fields->first.has_value() != fields->last.has_value())
        return Result<ReportResponseFields>::Failure("only one of the covered sequence numbers D2 and D3");
    // A failed walk also leaves here with its own error, as the test above looks into the fields
    // only when there are some.
    return fields;
}

// The record's name in front of its failure.
template <typename T>
Result<T> Named(const char* what, Result<T> read)
{
    // A success passes through untouched; a failure, also one from inside a container, gets the
    // name once, in the form "request: ...".
    if (!read)
        return Result<T>::Failure(std::string(what) + ": " + read.error());
    return read;
}

} // namespace

Result<TransactionRequestFields> DecodeTransactionRequest(const Bytes& request, int generation,
                                                          RecordForm form)
{
    return Named("request", ReadTransactionRequest(request, generation, form));
}

Result<TransactionResponseFields> DecodeTransactionResponse(const Bytes& response)
{
    return Named("response", ReadTransactionResponse(response));
}

Result<ReportRequestFields> DecodeReportRequest(const Bytes& request, Layout layout)
{
    return Named("report request", ReadReportRequest(request, layout));
}

Result<ReportRequestFields> DecodeReportRequest(const Bytes& request)
{
    // A span has its months after the date and time.
    const auto elements = SplitElements(request);
    // Two elements or fewer are read as a daily request, three or more as a span. Bytes that
    // cannot be split count as daily here; the call below splits them again and reports that
    // failure under the record's name.
    const bool span = elements && elements->size() > 2;
    return DecodeReportRequest(request, span ? Layout(layout::kSpanReportRequest)
                                             : Layout(layout::kDailyReportRequest));
}

Result<ReportResponseFields> DecodeReportResponse(const Bytes& response)
{
    return Named("report response", ReadReportResponse(response));
}

} // namespace kasse
