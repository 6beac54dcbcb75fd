/*
 * Plays a signing smart card in software: raw command APDUs go in, and data with a status word
 * comes out. Process passes each command to a short-lived CommandHandler, whose Handle checks
 * class, instruction and selection before one method per instruction does the work. The handler
 * keeps nothing of its own; it works on the state, the store, the key and the session that
 * ZemModule owns. Sales and reports are signed first, then saved through StateStore, and answered
 * only once the save has succeeded. A module comes from Create or Open; the application must be
 * selected before other commands run, and sales need the activated lifecycle, which a new module
 * reaches by PIN or by a creation option.
 */
#include "zem_module.h"

#include "core/decimal_digits.h"
#include "core/digest.h"
#include "module_crypto.h"
#include "module_state.h"
#include "protocol/apdu.h"
#include "protocol/big_endian.h"
#include "protocol/element_order.h"
#include "protocol/identifier.h"
#include "protocol/packed_decimal.h"
#include "protocol/record_readers.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"
#include "records.h"
#include "state_store.h"

#include <algorithm>
#include <limits>

namespace kasse {

namespace {

constexpr std::size_t kPinLength = 6;
constexpr std::size_t kPinSaltLength = 16;

// These three classes are the ones Handle accepts. HASH takes the plain and the chained class,
// SELECT, READ BINARY and GET DATA the plain one, and the remaining instructions the proprietary
// one.
constexpr std::uint8_t kClaPlain = 0x00;
constexpr std::uint8_t kClaChained = 0x10;
constexpr std::uint8_t kClaProprietary = 0x80;

constexpr std::uint8_t kInsSelect = 0xA4;
constexpr std::uint8_t kInsReadBinary = 0xB0;
constexpr std::uint8_t kInsGetData = 0xCA;
constexpr std::uint8_t kInsHash = 0x2A;
constexpr std::uint8_t kInsTransaction = 0x40;
constexpr std::uint8_t kInsVerify = 0x44;
constexpr std::uint8_t kInsReport = 0x42;

// The report variants arrive in P1. They must stay a gapless range from kReportSigned to
// kReportDeactivate, because Report checks only the two ends and lets its default branch serve the
// variants it does not name.
constexpr std::uint8_t kReportSigned = 0x01;
constexpr std::uint8_t kReportUnsigned = 0x02;
constexpr std::uint8_t kReportSpan = 0x03;
constexpr std::uint8_t kReportActivate = 0x04;
constexpr std::uint8_t kReportDeactivate = 0x05;

Bytes Answer(std::uint16_t status)
{
    return WithStatus({}, status);
}

// True for an empty string as well, so callers test the length beside it. The comparison does not
// depend on the locale.
bool IsDigits(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Identity elements that open every response: C4 tpId, C5 tpIdNo.
Bytes Identity(const ModuleState& state)
{
    // These bytes stand both in answers and under signatures. Transaction signs them and Verify
    // builds them again, so another order or encoding here would make signatures already handed
    // out fail.
    Bytes out;
    AppendTlv(out, tag::kTpId, ToBytes(state.tpId));
    AppendTlv(out, tag::kTpIdNo, BigEndian32(state.tpIdNo));
    return out;
}

// Room for a sale in this month: at most 255 months, all within 255 months of the first
// so that the month list can name each by a one-byte offset.
bool MonthFits(const ModuleState& state, std::uint32_t month)
{
    // A month that already has totals needs no new entry, so it fits even when the list is full.
    if (state.months.count(month) != 0)
        return true;
    if (state.months.size() >= kMaxMonths)
        return false;
    // The sale may lie before the first or after the last stored month, so the span is measured
    // with the new month at either end. With no months stored, both ends are the month itself. An
    // earlier month moves the base of all the offsets, which is why the last stored month counts
    // too.
    const std::uint32_t first = std::min(state.months.empty() ? month : state.months.begin()->first, month);
    const std::uint32_t last = std::max(state.months.empty() ? month : state.months.rbegin()->first, month);
    return MonthDistance(first, last) <= 255;
}

// Builds the answer to reset: four header bytes, the ten characters of the text and the check
// byte, 15 bytes in all. The low half of 0x8A announces the ten characters, so a text of another
// length needs another T0.
Bytes BuildAtr()
{
    // T0: TD1 follows, ten historical bytes; TD1: T=0, TD2 follows; TD2: T=1. TCK closes it.
    Bytes atr = {0x3B, 0x8A, 0x80, 0x01};
    for (const char c : std::string("KASSE-ZEM1"))
        atr.push_back(static_cast<std::uint8_t>(c));
    // The check byte is the XOR of everything after the first byte, so that all bytes from T0
    // through TCK XOR to zero. Here the header gives 0x8A ^ 0x80 ^ 0x01 = 0x0B, the text gives
    // 0x01, and the check byte becomes 0x0A.
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < atr.size(); ++i)
        check = static_cast<std::uint8_t>(check ^ atr[i]);
    atr.push_back(check);
    return atr;
}

} // namespace

// What a card forgets at power off: the selection and an unfinished HASH chain.
struct ModuleSession
{
    bool applicationSelected = false;
    bool fileSelected = false;
    // Null while no chain is open; Hash creates it with the first block of a chain.
    std::unique_ptr<Sha1Stream> hash;
};

namespace {

// Serves one command. It holds references only, so whatever must outlast the command has to go
// into the state or the session.
class CommandHandler
{
public:
    CommandHandler(ModuleState& state, StateStore& store, const ModuleKey& key, ModuleSession& session)
        : m_state(state), m_store(store), m_key(key), m_session(session)
    {
    }

    // The checks run in a fixed order, and the first that fails decides the status word: form,
    // class, instruction, class for that instruction, selection. An instruction sent with the
    // wrong class therefore gets kClaUnknown even when no application is selected.
    Bytes Handle(const Bytes& raw)
    {
        const std::optional<CommandApdu> parsed = ParseCommandApdu(raw);
        // Any command other than HASH, and any that cannot be parsed, ends an open chain. After a
        // chained block, a SELECT and a final block, the digest covers the final block alone.
        if (!parsed || parsed->ins != kInsHash)
            m_session.hash.reset();
        // Without a parsed command only the first raw byte can tell the two errors apart; an empty
        // command has none and counts as a wrong length.
        if (!parsed)
            return raw.empty() || IsKnownCla(raw[0]) ? Answer(sw::kWrongLength) : Answer(sw::kClaUnknown);
        const CommandApdu& c = *parsed;
        if (!IsKnownCla(c.cla))
            return Answer(sw::kClaUnknown);

        switch (c.ins) {
        case kInsSelect:
            // SELECT is served before the selection test below, since it is the command that makes
            // the selection.
            return c.cla == kClaPlain ? Select(c) : Answer(sw::kClaUnknown);
        case kInsReadBinary:
        case kInsGetData:
        case kInsHash:
        case kInsTransaction:
        case kInsVerify:
        case kInsReport:
            break;
        default:
            return Answer(sw::kInsUnknown);
        }
        // For HASH the expected class is the one received, so the comparison passes for all three
        // known classes, and the second half of the condition then refuses the proprietary one.
        const std::uint8_t expectedCla = c.ins == kInsReadBinary || c.ins == kInsGetData ? kClaPlain
                                         : c.ins == kInsHash                             ? c.cla
                                                                                         : kClaProprietary;
        if (c.cla != expectedCla || (c.ins == kInsHash && c.cla == kClaProprietary))
            return Answer(sw::kClaUnknown);
        if (!m_session.applicationSelected)
            return Answer(sw::kConditions);

        switch (c.ins) {
        case kInsReadBinary:
            return ReadBinary(c);
        case kInsGetData:
            return GetData(c);
        case kInsHash:
            return Hash(c);
        case kInsTransaction:
            return Transaction(c);
        case kInsVerify:
            return Verify(c);
        // Only kInsReport is left here, because the first switch has turned away every other
        // instruction.
        default:
            return Report(c);
        }
    }

private:
    static bool IsKnownCla(std::uint8_t cla)
    {
        return cla == kClaPlain || cla == kClaChained || cla == kClaProprietary;
    }

    Bytes Select(const CommandApdu& c)
    {
        // P1 0x04 selects the application by its identifier, P1 0x00 a file by its two-byte
        // identifier. Both accepted P2 values get the same answer, a status word without data. A
        // refused SELECT returns before the session is changed, so the earlier selection stands.
        if (c.p1 == 0x04) {
            if (c.p2 != 0x00 && c.p2 != 0x0C)
                return Answer(sw::kWrongP1P2);
            if (c.data != kZemApplicationId)
                return Answer(sw::kNotFound);
            m_session.applicationSelected = true;
            // Selecting the application again drops the file selection, so the certificate must be
            // selected anew before it is read.
            m_session.fileSelected = false;
            return Answer(sw::kOk);
        }
        if (c.p1 == 0x00) {
            if (c.p2 != 0x00 && c.p2 != 0x0C)
                return Answer(sw::kWrongP1P2);
            if (!m_session.applicationSelected)
                return Answer(sw::kConditions);
            if (c.data.size() != 2)
                return Answer(sw::kWrongLength);
            if (c.data != kCertificateFileId)
                return Answer(sw::kNotFound);
            m_session.fileSelected = true;
            return Answer(sw::kOk);
        }
        return Answer(sw::kWrongP1P2);
    }

    Bytes ReadBinary(const CommandApdu& c)
    {
        // With the top bit of P1 clear, P1 and P2 form a 15-bit offset, at most 32767. A set bit
        // would mean another way of addressing a file, which is not offered.
        if ((c.p1 & 0x80) != 0)
            return Answer(sw::kWrongP1P2);
        if (!c.data.empty())
            return Answer(sw::kWrongLength);
        if (!m_session.fileSelected)
            return Answer(sw::kConditions);
        const Bytes& file = m_state.certificate;
        const std::size_t offset = static_cast<std::size_t>(c.p1) << 8 | c.p2;
        if (offset >= file.size())
            return Answer(sw::kWrongOffset);
        const std::size_t wanted = c.hasLe ? c.le : 256;
        // A read across the end is cut short rather than refused. For a file of 600 bytes, offset
        // 512 (P1 0x02, P2 0x00) with 256 wanted returns 88 bytes; offset 600 is already refused
        // above.
        const std::size_t count = std::min(wanted, file.size() - offset);
        const auto first = file.begin() + static_cast<std::ptrdiff_t>(offset);
        return WithStatus(Bytes(first, first + static_cast<std::ptrdiff_t>(count)), sw::kOk);
    }

    Bytes GetData(const CommandApdu& c)
    {
        if (!c.data.empty())
            return Answer(sw::kWrongLength);
        if (c.p1 != 0x01)
            return Answer(sw::kDataNotFound);
        Bytes out;
        const std::size_t used = m_state.months.size();
        // The months are ordered by key, so the first entry is the earliest month; three zero
        // bytes stand for no month at all.
        const Bytes firstMonth =
            used == 0 ? Bytes{0x00, 0x00, 0x00} : PackMonth(m_state.months.begin()->first);
        switch (c.p2) {
        case getdata::kStatus:
            AppendTlv(out, tag::kStatus, {m_state.lifecycle});
            AppendTlv(out, tag::kVersion, ToBytes(ModuleVersionText(m_state.generation)));
            {
                const Bytes identity = Identity(m_state);
                out.insert(out.end(), identity.begin(), identity.end());
            }
            AppendTlv(out, tag::kChipSerial, m_state.chipSerial);
            AppendTlv(out, tag::kTransactionCount, BigEndian32(m_state.seqNo));
            AppendTlv(out, tag::kReportNo, BigEndian32(m_state.reportNo));
            AppendTlv(out, tag::kBookedMonth, firstMonth);
            // Both counts go out as one byte each. MonthFits refuses a new month once kMaxMonths
            // are stored, which keeps the subtraction from wrapping.
            AppendTlv(out, tag::kMonthsStored, {static_cast<std::uint8_t>(used)});
            AppendTlv(out, tag::kFreeMonthSlots, {static_cast<std::uint8_t>(kMaxMonths - used)});
            break;
        case getdata::kBookedMonths: {
            AppendTlv(out, tag::kBookedMonth, firstMonth);
            Bytes offsets;
            // Each month is given as its distance from the first, in ascending order. Sales in
            // November 2024, December 2024 and February 2025 give 0, 1, 3. MonthFits keeps every
            // distance within a byte; without months the list is empty.
            for (const auto& entry : m_state.months)
                offsets.push_back(
                    static_cast<std::uint8_t>(MonthDistance(m_state.months.begin()->first, entry.first)));
            AppendTlv(out, tag::kMonthsStored, offsets);
            break;
        }
        case getdata::kHashLength:
            // The P2 value serves as the element's tag too. The value 0x14 is 20, the length in
            // bytes of a SHA-1 digest.
            AppendTlv(out, getdata::kHashLength, {0x14});
            break;
        case getdata::kAlgorithms:
            AppendTlv(out, 0x81, {0x01});
            AppendTlv(out, 0x82, {0x02});
            AppendTlv(out, 0x83, {0x13});
            break;
        default:
            return Answer(sw::kDataNotFound);
        }
        return WithStatus(std::move(out), sw::kOk);
    }

    // Takes one block of a message. Chained blocks are only added and answered with a bare status;
    // a block of the plain class is the last and returns the digest. A single plain command is
    // thus a whole message by itself.
    Bytes Hash(const CommandApdu& c)
    {
        if (c.p1 != 0x90 || c.p2 != 0x80) {
            m_session.hash.reset();
            return Answer(sw::kWrongP1P2);
        }
        if (!m_session.hash)
            m_session.hash = std::make_unique<Sha1Stream>();
        // A card answers with its status word alone; why the digest failed stays inside.
        if (!m_session.hash->Update(c.data)) {
            m_session.hash.reset();
            return Answer(sw::kNoDiagnosis);
        }
        if (c.cla == kClaChained)
            return Answer(sw::kOk);
        Result<Bytes> digest = m_session.hash->Finish();
        // Finished or failed, the stream is spent; the next HASH has to start a new one.
        m_session.hash.reset();
        if (!digest)
            return Answer(sw::kNoDiagnosis);
        return WithStatus(std::move(digest).value(), sw::kOk);
    }

    // Parses the sale, signs it under the next sequence number, books it and only then answers.
    // The request is parsed before the lifecycle is tested, so a malformed sale gets its own
    // status word even on a module that is not activated.
    Bytes Transaction(const CommandApdu& c)
    {
        if (c.p1 != 0 || c.p2 != 0)
            return Answer(sw::kWrongP1P2);
        SaleRequest sale;
        if (const std::uint16_t status = ParseTransactionRequest(c.data, m_state.generation, sale);
            status != sw::kOk)
            return Answer(status);
        if (m_state.lifecycle != lifecycle::kActivated)
            return Answer(sw::kConditions);
        // At the highest 32-bit number the next one would wrap to 0 and numbers would repeat, so
        // the module stops taking sales there.
        if (m_state.seqNo == std::numeric_limits<std::uint32_t>::max() || !MonthFits(m_state, sale.month))
            return Answer(sw::kNoSpace);

        const std::uint32_t seqNo = m_state.seqNo + 1;
        Bytes response = Identity(m_state);
        AppendTlv(response, tag::kSeqNo, BigEndian32(seqNo));
        // The signature covers the compacted request, the identity and the sequence number, in
        // that order. The response holds just the last two at this point; the signature element is
        // appended later and so is not part of what is signed.
        Bytes signedData = sale.compacted;
        signedData.insert(signedData.end(), response.begin(), response.end());
        // Signing comes before counting: a signature that fails leaves the state alone, and the
        // same sequence number serves the next sale.
        Result<Bytes> signature = m_key.Sign(signedData);
        if (!signature)
            return Answer(sw::kNoDiagnosis);

        // Counted and durable before the answer leaves: a pulled card never hands out a
        // sequence number twice and never loses a sale it answered.
        if (!CountSale(sale, seqNo))
            return Answer(sw::kMemoryFailure);

        AppendTlv(response, tag::kSignature, *signature);
        if (m_state.debugHash)
            AppendTlv(response, tag::kDebugHash, Sha256(signedData));
        return WithStatus(std::move(response), sw::kOk);
    }

    // Counts the sale into the period and its month and saves the state; when the save
    // fails the state is as it was. Only what the sale changes is copied: a copy of the
    // whole state (keys, certificate, every month) cost more than the counting.
    bool CountSale(const SaleRequest& sale, std::uint32_t seqNo)
    {
        Totals period = m_state.period;
        AddSale(period, sale, m_state.generation, seqNo);
        // A month without sales gets an empty entry. The added flag records this, so that a failed
        // save can remove the entry again instead of leaving a month with no sale in the list.
        const auto [month, added] = m_state.months.try_emplace(sale.month);
        Totals monthTotals = month->second;
        AddSale(monthTotals, sale, m_state.generation, seqNo);
        // Save writes what m_state holds, so the new totals have to be in place first. After the
        // swaps the locals period and monthTotals hold the old totals, and the failure path below
        // moves them back.
        std::swap(m_state.period, period);
        std::swap(month->second, monthTotals);
        const std::uint32_t seqNoBefore = m_state.seqNo;
        m_state.seqNo = seqNo;
        if (m_store.Save(m_state))
            return true;
        m_state.seqNo = seqNoBefore;
        m_state.period = std::move(period);
        if (added)
            m_state.months.erase(month);
        else
            month->second = std::move(monthTotals);
        return false;
    }

    // Checks a signature that Transaction gave out by rebuilding the bytes it signed. Neither the
    // state nor the lifecycle plays a part beyond the identity and the generation, so this works
    // before activation and after deactivation too, and nothing is saved.
    Bytes Verify(const CommandApdu& c)
    {
        if (c.p1 != 0 || c.p2 != 0)
            return Answer(sw::kWrongP1P2);
        if (!ElementsWhole(c.data, layout::kVerifySignature))
            return Answer(sw::kWrongLength);
        if (!CheckLayout(c.data, layout::kVerifySignature, m_state.generation))
            return Answer(sw::kWrongData);
        // The request's elements around the answer's sequence number, the signature last.
        std::vector<Tlv> request;
        // Both are dereferenced below without a test. This relies on the layout check above having
        // refused a request that lacks either one.
        std::optional<Tlv> seqNo;
        std::optional<Tlv> signature;
        auto elements = SplitElements(c.data);
        for (Tlv& e : elements.value()) {
            if (e.tag == tag::kSeqNo)
                seqNo = std::move(e);
            else if (e.tag == tag::kSignature)
                signature = std::move(e);
            else
                request.push_back(std::move(e));
        }
        if (signature->value.size() != kSignatureLength || !ParseBigEndian(seqNo->value))
            return Answer(sw::kWrongData);

        // This must follow the order used in Transaction: compacted request, identity, sequence
        // number. The identity is the module's own and not taken from the request, so a signature
        // made under another identity does not verify.
        Bytes signedData = CompactRequest(request);
        const Bytes identity = Identity(m_state);
        signedData.insert(signedData.end(), identity.begin(), identity.end());
        AppendTlv(signedData, *seqNo);
        return Answer(m_key.Verify(signedData, signature->value) ? sw::kOk : sw::kWrongData);
    }

    Bytes Report(const CommandApdu& c)
    {
        const std::uint8_t variant = c.p1;
        if (c.p2 != 0 || variant < kReportSigned || variant > kReportDeactivate)
            return Answer(sw::kWrongP1P2);
        // Splitting the data here first separates the two errors: elements that do not split are a
        // wrong length, while whole elements that do not suit the variant are wrong data.
        if (!SplitElements(c.data))
            return Answer(sw::kWrongLength);
        const Layout requestLayout = variant == kReportSpan       ? Layout(layout::kSpanReportRequest)
                                     : variant == kReportActivate ? Layout(layout::kActivationRequest)
                                                                  : Layout(layout::kDailyReportRequest);
        // The branches below dereference the PIN and the two months unchecked; they rely on the
        // layout chosen for the variant to demand them.
        const auto request = DecodeReportRequest(c.data, requestLayout);
        if (!request)
            return Answer(sw::kWrongData);

        switch (variant) {
        case kReportActivate:
            return Activate(*request->pin);
        case kReportSpan: {
            const auto first =
                static_cast<std::uint32_t>(*DecimalDigits(std::string_view(*request->firstMonth), 6));
            const auto last =
                static_cast<std::uint32_t>(*DecimalDigits(std::string_view(*request->lastMonth), 6));
            if (first > last)
                return Answer(sw::kWrongData);
            if (m_state.lifecycle != lifecycle::kActivated && m_state.lifecycle != lifecycle::kDeactivated)
                return Answer(sw::kConditions);
            Totals span;
            // Only months with sales have an entry, so gaps are passed over. A span from January
            // to March with sales in January and March merges two entries; a span without any
            // yields empty totals, which are still signed and numbered as a report.
            for (auto it = m_state.months.lower_bound(first); it != m_state.months.end() && it->first <= last;
                 ++it)
                MergeTotals(span, it->second);
            return MakeReport(span, true, m_state.lifecycle, false);
        }
        case kReportUnsigned:
            if (m_state.lifecycle != lifecycle::kActivated && m_state.lifecycle != lifecycle::kDeactivated)
                return Answer(sw::kConditions);
            // An unsigned report shows the running period without closing it, yet it takes a
            // report number and is saved like the signed ones.
            return MakeReport(m_state.period, false, m_state.lifecycle, false);
        default:
            if (m_state.lifecycle != lifecycle::kActivated)
                return Answer(sw::kConditions);
            // Both remaining variants close the period. Deactivating also leaves the activated
            // lifecycle, after which sales and further closing reports are refused; unsigned and
            // span reports remain possible. No branch leads back to activated.
            return MakeReport(m_state.period, true,
                              variant == kReportDeactivate ? lifecycle::kDeactivated : lifecycle::kActivated,
                              true);
        }
    }

    // Compares the PIN and, if it matches, answers with a signed report over empty totals that
    // carries the activated status. The period need not be closed, since no sale is taken before
    // activation.
    Bytes Activate(const Bytes& pin)
    {
        if (m_state.lifecycle != lifecycle::kPersonalised)
            return Answer(sw::kConditions);
        if (m_state.pinTriesLeft <= 0)
            return Answer(sw::kPinBlocked);
        // A PIN of the wrong form is refused before the comparison and costs no try.
        const std::string text(pin.begin(), pin.end());
        if (text.size() != kPinLength || !IsDigits(text))
            return Answer(sw::kWrongData);

        if (!ConstantTimeEqual(PinDigest(m_state.pinSalt, text), m_state.pinDigest)) {
            // The lowered count is saved before the answer leaves, so a power-off after the answer
            // does not give the try back. With 3 tries left, a wrong PIN saves 2 and answers
            // kPinWrong with 2 merged in.
            ModuleState next = m_state;
            next.pinTriesLeft -= 1;
            if (!m_store.Save(next))
                return Answer(sw::kMemoryFailure);
            m_state = std::move(next);
            return Answer(static_cast<std::uint16_t>(sw::kPinWrong | m_state.pinTriesLeft));
        }
        return MakeReport(Totals{}, true, lifecycle::kActivated, false, kPinTries);
    }

    // Builds, signs and records one report; the state it shows is the state after it.
    Bytes MakeReport(const Totals& covered, bool sign, std::uint8_t newLifecycle, bool closesPeriod,
                     int pinTries = -1)
    {
        if (m_state.reportNo == std::numeric_limits<std::uint32_t>::max())
            return Answer(sw::kNoSpace);
        // All changes go into a copy, so a failed signature or save leaves m_state as it was. The
        // copy matters for the totals as well: covered may refer to m_state.period, which has to
        // stay intact until it is encoded, even when the copy's period is cleared.
        ModuleState next = m_state;
        next.reportNo += 1;
        next.lifecycle = newLifecycle;
        // The default of -1 leaves the PIN tries alone; only Activate passes a count, to restore
        // them all.
        if (pinTries >= 0)
            next.pinTriesLeft = pinTries;
        if (closesPeriod)
            next.period = Totals{};

        Bytes response;
        AppendTlv(response, tag::kStatus, {newLifecycle});
        const Bytes identity = Identity(next);
        response.insert(response.end(), identity.begin(), identity.end());
        AppendTlv(response, tag::kReportNo, BigEndian32(next.reportNo));
        const Bytes totals = EncodeReportTotals(covered, next.seqNo);
        response.insert(response.end(), totals.begin(), totals.end());
        if (sign) {
            // The signature covers every element built so far: status, identity, report number and
            // totals.
            Result<Bytes> signature = m_key.Sign(response);
            if (!signature)
                return Answer(sw::kNoDiagnosis);
            AppendTlv(response, tag::kSignature, *signature);
        }
        if (!m_store.Save(next))
            return Answer(sw::kMemoryFailure);
        m_state = std::move(next);
        return WithStatus(std::move(response), sw::kOk);
    }

    ModuleState& m_state;
    StateStore& m_store;
    const ModuleKey& m_key;
    ModuleSession& m_session;
};

} // namespace

Result<std::uint32_t> DrawTpIdNo()
{
    // Computed in 64 bits, so that even a range spanning all 32-bit numbers could be counted
    // without wrapping to 0.
    constexpr std::uint64_t kCount = std::uint64_t{kLastDrawnTpIdNo} - kFirstDrawnTpIdNo + 1;
    // Draws beyond the range are drawn again, so that every number is as likely.
    while (true) {
        const Result<Bytes> bytes = RandomBytes(4);
        if (!bytes)
            return Result<std::uint32_t>::FailureOf(bytes);
        // Four random bytes, read with the highest first, give a number from 0 to 4294967295.
        // Values below kCount are shifted up into the range, so the largest accepted one, kCount -
        // 1, becomes kLastDrawnTpIdNo.
        std::uint64_t value = 0;
        for (const std::uint8_t b : *bytes)
            value = value << 8 | b;
        if (value < kCount)
            return static_cast<std::uint32_t>(kFirstDrawnTpIdNo + value);
    }
}

std::string ModuleVersionText(int generation)
{
    // Every generation but 1 gets the second text; Create admits only 1 and 2.
    return generation == 1 ? "T.1.1-SIM" : "T.2.0-SIM";
}

ZemModule::ZemModule(std::unique_ptr<StateStore> store, std::unique_ptr<ModuleState> state,
                     std::unique_ptr<ModuleKey> key)
    : m_store(std::move(store)), m_state(std::move(state)), m_key(std::move(key)),
      m_session(std::make_unique<ModuleSession>())
{
}

ZemModule::~ZemModule() = default;

// Checks the options, makes the key, the random values and the certificate, and writes the state
// file as the last step that can fail. An error before that leaves no file behind.
Result<std::unique_ptr<ZemModule>> ZemModule::Create(const std::string& stateFile,
                                                     const ModuleCreateOptions& options)
{
    using R = Result<std::unique_ptr<ZemModule>>;
    if (options.generation != 1 && options.generation != 2)
        return R::Failure("the generation must be 1 or 2");
    if (!IsIdentifier(options.tpId))
        return R::Failure("the tpId must be 1 to 16 printable ASCII characters without blanks");
    if (options.transportPin.size() != kPinLength || !IsDigits(options.transportPin))
        return R::Failure("the transport PIN must be six digits");

    Result<std::unique_ptr<ModuleKey>> key = ModuleKey::Generate();
    if (!key)
        return R::FailureOf(key);
    auto state = std::make_unique<ModuleState>();
    Result<Bytes> serial = RandomBytes(kChipSerialLength);
    Result<Bytes> salt = RandomBytes(kPinSaltLength);
    Result<Bytes> privateKey = (*key)->PrivateKeyDer();
    if (!serial)
        return R::FailureOf(serial);
    if (!salt)
        return R::FailureOf(salt);
    if (!privateKey)
        return R::FailureOf(privateKey);
    const Result<std::uint32_t> tpIdNo = options.tpIdNo ? *options.tpIdNo : DrawTpIdNo();
    if (!tpIdNo)
        return R::FailureOf(tpIdNo);
    Result<Bytes> certificate = (*key)->MakeCertificate(options.tpId, *tpIdNo, *serial);
    if (!certificate)
        return R::FailureOf(certificate);
    // The register reads the length from bytes 2-3, so the certificate must use the
    // two-byte DER length form and fit its 2051-byte buffer.
    if (certificate->size() < 256 || certificate->size() > kMaxCertificateLength ||
        (*certificate)[0] != 0x30 || (*certificate)[1] != 0x82)
        return R::Failure("the certificate does not have the size the register can read");

    state->generation = options.generation;
    state->tpId = options.tpId;
    state->tpIdNo = *tpIdNo;
    state->chipSerial = *serial;
    state->privateKey = *privateKey;
    state->certificate = *certificate;
    state->pinSalt = *salt;
    state->pinDigest = PinDigest(*salt, options.transportPin);
    state->debugHash = options.debugHash;
    state->lifecycle = options.activated ? lifecycle::kActivated : lifecycle::kPersonalised;

    // The private key must still be in the state here, because the identity block is encoded from
    // it.
    Result<std::unique_ptr<StateStore>> store = StateStore::Create(stateFile, *state);
    if (!store)
        return R::FailureOf(store);
    // From now on m_key alone signs, so the copy in the state is wiped. Later saves do without it:
    // they write the changing state, and a rewrite takes the identity from the block the store
    // keeps.
    std::fill(state->privateKey.begin(), state->privateKey.end(), std::uint8_t{0});
    state->privateKey.clear();
    return std::unique_ptr<ZemModule>(
        new ZemModule(std::move(store).value(), std::move(state), std::move(key).value()));
}

// Opens the file and takes the signing key from it. The key is parsed inside the store's check,
// which runs on both the current and the older format, so a store that opened implies a key that
// is set.
Result<std::unique_ptr<ZemModule>> ZemModule::Open(const std::string& stateFile)
{
    using R = Result<std::unique_ptr<ZemModule>>;
    auto state = std::make_unique<ModuleState>();
    std::unique_ptr<ModuleKey> key;
    // Checked before the store converts an older file, so a refused file stays as it was.
    const StateCheck keyFitsCertificate = [&key](const ModuleState& read) {
        Result<std::unique_ptr<ModuleKey>> parsed = ModuleKey::FromDer(read.privateKey);
        if (!parsed)
            return Status::FailureOf(parsed);
        if (!(*parsed)->MatchesCertificate(read.certificate))
            return Status::Failure("the certificate does not belong to the module key");
        key = std::move(parsed).value();
        return Status();
    };
    Result<std::unique_ptr<StateStore>> store = StateStore::Open(stateFile, *state, keyFitsCertificate);
    // Wiped before the result is tested, so that the success and the failure path are both
    // covered. The key object was already built from the check's own argument and does not need
    // these bytes.
    std::fill(state->privateKey.begin(), state->privateKey.end(), std::uint8_t{0});
    state->privateKey.clear();
    if (!store)
        return R::FailureOf(store);
    return std::unique_ptr<ZemModule>(
        new ZemModule(std::move(store).value(), std::move(state), std::move(key)));
}

// A command that throws is still answered with a status word instead of passing the exception to
// the caller. No lock is taken on the way, so commands must come one at a time.
Bytes ZemModule::Process(const Bytes& command)
{
    try {
        return Dispatch(command);
    } catch (...) {
        // Out of memory is the only way here; the state was not touched.
        m_session->hash.reset();
        return Answer(sw::kNoDiagnosis);
    }
}

Bytes ZemModule::Dispatch(const Bytes& command)
{
    CommandHandler handler(*m_state, *m_store, *m_key, *m_session);
    return handler.Handle(command);
}

// Acts as a power cycle: the selection and an open HASH chain are gone, while the state and the
// store stay as they are. The application has to be selected again afterwards.
void ZemModule::Reset()
{
    *m_session = ModuleSession{};
}

const Bytes& ZemModule::Atr()
{
    // Built at the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const Bytes atr = BuildAtr();
    return atr;
}

// Copies the state's public facts; the PIN salt, the PIN digest and the totals are left out. The
// result is a snapshot that later commands do not change.
ModuleInfo ZemModule::Info() const
{
    ModuleInfo info;
    info.generation = m_state->generation;
    info.version = ModuleVersionText(m_state->generation);
    info.tpId = m_state->tpId;
    info.tpIdNo = m_state->tpIdNo;
    info.chipSerial = m_state->chipSerial;
    info.lifecycle = m_state->lifecycle;
    info.pinTriesLeft = m_state->pinTriesLeft;
    info.transactions = m_state->seqNo;
    info.reports = m_state->reportNo;
    info.monthsStored = m_state->months.size();
    // 0 means that no sale has been booked yet.
    info.firstMonth = m_state->months.empty() ? 0 : m_state->months.begin()->first;
    info.debugHash = m_state->debugHash;
    info.certificate = m_state->certificate;
    return info;
}

} // namespace kasse
