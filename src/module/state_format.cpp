#include "state_format.h"

#include "core/digest.h"
#include "module_crypto.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace kasse {

namespace {

constexpr std::string_view kMagic = "KZEMSTAT";
// The size of a SHA-256 digest. Code that computes a digest takes any other length as a failed
// computation.
constexpr std::size_t kStateDigestLength = 32;
constexpr std::size_t kIdentityStart = 18;    // magic, version, reserved, slot size, identity length
constexpr std::size_t kSlotHeader = 12;       // save number, payload length
constexpr std::uint8_t kContainerMask = 0x3F; // E1..E6

// Big-endian numbers appended to a byte string.
class Writer
{
public:
    explicit Writer(Bytes& out) : m_out(out) {}

    void U8(std::uint8_t v) { m_out.push_back(v); }
    void U16(std::uint16_t v) { Number(v, 2); }
    void U32(std::uint32_t v) { Number(v, 4); }
    void U64(std::uint64_t v) { Number(v, 8); }
    // The sign travels as two's complement: -1 becomes eight FF bytes, which Reader::I64 casts
    // back.
    void I64(std::int64_t v) { Number(static_cast<std::uint64_t>(v), 8); }
    void Short(const Bytes& v) // at most 255 bytes, checked by the caller
    {
        U8(static_cast<std::uint8_t>(v.size()));
        m_out.insert(m_out.end(), v.begin(), v.end());
    }
    void Long(const Bytes& v) // at most 65535 bytes, checked by the caller
    {
        U16(static_cast<std::uint16_t>(v.size()));
        m_out.insert(m_out.end(), v.begin(), v.end());
    }

private:
    // Shifts the highest of the wanted bytes out first: 0x1234 with two bytes uses shifts 8 and 0
    // and appends 12, then 34. Higher bits of v are dropped without notice.
    void Number(std::uint64_t v, int bytes)
    {
        for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
            m_out.push_back(static_cast<std::uint8_t>(v >> shift));
    }

    // Not owned, and it must outlive the writer. Callers also append to the same byte string
    // directly between writer calls, which works because the writer keeps no position of its own.
    Bytes& m_out;
};

// Reads big-endian numbers and length-prefixed bytes; every read past the end fails and
// leaves the reader failed.
class Reader
{
public:
    // `end` must not lie beyond the data, because reads are checked against `end` alone. A `begin`
    // past `end` gives a reader that fails from its first read.
    Reader(const Bytes& data, std::size_t begin, std::size_t end) : m_data(data), m_at(begin), m_end(end) {}

    std::optional<std::uint64_t> Number(int bytes)
    {
        if (!Has(static_cast<std::size_t>(bytes)))
            return std::nullopt;
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | m_data[m_at++];
        return v;
    }
    std::optional<std::uint8_t> U8() { return Narrow<std::uint8_t>(Number(1)); }
    std::optional<std::uint16_t> U16() { return Narrow<std::uint16_t>(Number(2)); }
    std::optional<std::uint32_t> U32() { return Narrow<std::uint32_t>(Number(4)); }
    std::optional<std::uint64_t> U64() { return Number(8); }
    std::optional<std::int64_t> I64()
    {
        const auto v = Number(8);
        if (!v)
            return std::nullopt;
        return static_cast<std::int64_t>(*v);
    }
    // Copies the bytes out, so the result stays valid without the file's buffer. A length of 0
    // gives an empty byte string, not a failure, so callers that need content test for it.
    std::optional<Bytes> Take(std::size_t length)
    {
        if (!Has(length))
            return std::nullopt;
        Bytes v(m_data.begin() + static_cast<std::ptrdiff_t>(m_at),
                m_data.begin() + static_cast<std::ptrdiff_t>(m_at + length));
        m_at += length;
        return v;
    }
    std::optional<Bytes> Short()
    {
        const auto length = U8();
        return length ? Take(*length) : std::nullopt;
    }
    std::optional<Bytes> Long()
    {
        const auto length = U16();
        return length ? Take(*length) : std::nullopt;
    }
    // False after a failed read as well, since the position then lies one past the end.
    bool AtEnd() const { return m_at == m_end; }

private:
    // Compares against the bytes left instead of adding to the position, so a huge length cannot
    // wrap around. The position moved past the end makes even a later zero-length read fail, which
    // lets callers read a row of fields and test them together afterwards.
    bool Has(std::size_t length)
    {
        if (m_at > m_end || m_end - m_at < length) {
            m_at = m_end + 1; // stays failed
            return false;
        }
        return true;
    }
    template <typename T>
    static std::optional<T> Narrow(std::optional<std::uint64_t> v)
    {
        if (!v)
            return std::nullopt;
        return static_cast<T>(*v);
    }

    const Bytes& m_data;
    std::size_t m_at;
    std::size_t m_end;
};

// SHA-256 over the prefix followed by data[begin, end). The range is not checked here: callers
// must have made sure that it lies within the data.
Bytes DigestOf(const Bytes& prefix, const Bytes& data, std::size_t begin, std::size_t end)
{
    Bytes input = prefix;
    input.insert(input.end(), data.begin() + static_cast<std::ptrdiff_t>(begin),
                 data.begin() + static_cast<std::ptrdiff_t>(end));
    return Sha256(input);
}

// Whether `data` holds all of `a` at offset `at`. The offset is tested before the subtraction,
// which would wrap for an offset past the end.
bool SameBytes(const Bytes& a, const Bytes& data, std::size_t at)
{
    return at <= data.size() && data.size() - at >= a.size() &&
           std::equal(a.begin(), a.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
}

// Where the identity ends in an identity block (its digest follows); none when the length
// recorded in the header leaves no room for the digest.
std::optional<std::size_t> IdentityEnd(const Bytes& identityBlock)
{
    Reader header(identityBlock, kMagic.size() + 4 + 4, identityBlock.size());
    const auto length = header.U16();
    // The header before and the digest after leave 4096 - 18 - 32 = 4046 bytes for the identity. A
    // block too short to hold the length field gives none as well.
    if (!length || kIdentityStart + *length + kStateDigestLength > kStateBlock)
        return std::nullopt;
    return kIdentityStart + *length;
}

// The last two digits must be 1 to 12 and the year at least 1: 202412 passes, 202413 and 202400 do
// not.
bool IsValidMonth(std::uint32_t yyyymm)
{
    const std::uint32_t month = yyyymm % 100;
    return yyyymm >= 100 && yyyymm <= 999912 && month >= 1 && month <= 12;
}

// Takes 45 bytes with no container booked and up to 24 more for each booked one with a two-byte
// rate. ReadTotals must consume exactly the same fields in the same order, as no length is stored
// around them.
void WriteTotals(Writer& w, const Totals& t)
{
    w.U32(t.firstSeqNo);
    w.U32(t.lastSeqNo);
    for (const SpecialTotals* s : {&t.agency, &t.deliveryNote, &t.training}) {
        w.I64(s->total);
        w.U32(s->count);
    }
    // One bit for each container with sales, E1 lowest: sales in E1 and E3 give 0x05, and just
    // these two containers follow. The count decides, so amounts in a container whose count is 0
    // are not stored.
    std::uint8_t mask = 0;
    for (std::size_t k = 0; k < kVatContainers; ++k) {
        if (t.vat[k].count != 0)
            mask = static_cast<std::uint8_t>(mask | (1u << k));
    }
    w.U8(mask);
    for (std::size_t k = 0; k < kVatContainers; ++k) {
        const ContainerTotals& c = t.vat[k];
        if (c.count == 0)
            continue;
        w.I64(c.turnover);
        w.I64(c.turnoverNeg);
        w.Short(c.rate);
        w.U8(c.vatChange ? 1 : 0);
        w.U32(c.count);
    }
}

// Reads what WriteTotals wrote. Containers missing from the mask keep their zero defaults.
std::optional<Totals> ReadTotals(Reader& r)
{
    Totals t;
    const auto first = r.U32(), last = r.U32();
    // Totals without a sale hold 0 for both numbers and pass. A last number below the first cannot
    // describe a run of sales.
    if (!first || !last || *last < *first)
        return std::nullopt;
    t.firstSeqNo = *first;
    t.lastSeqNo = *last;
    for (SpecialTotals* s : {&t.agency, &t.deliveryNote, &t.training}) {
        const auto total = r.I64();
        const auto count = r.U32();
        if (!total || !count)
            return std::nullopt;
        *s = {*total, *count};
    }
    const auto mask = r.U8();
    // Bits 6 and 7 stand for no container, so a mask such as 0x40 is refused instead of ignored.
    if (!mask || (*mask & ~kContainerMask) != 0)
        return std::nullopt;
    for (std::size_t k = 0; k < kVatContainers; ++k) {
        if ((*mask & (1u << k)) == 0)
            continue;
        ContainerTotals& c = t.vat[k];
        const auto turnover = r.I64(), neg = r.I64();
        const auto rate = r.Short();
        const auto change = r.U8();
        const auto count = r.U32();
        // A count of 0 contradicts the mask bit, which is written only for a container with sales.
        // The flag must be exactly 0 or 1.
        if (!turnover || !neg || !rate || rate->size() > 2 || !change || *change > 1 || !count || *count == 0)
            return std::nullopt;
        c.turnover = *turnover;
        c.turnoverNeg = *neg;
        c.rate = *rate;
        c.vatChange = *change != 0;
        c.count = *count;
    }
    return t;
}

// The state without its identity, which is stored once in block 0. The months come out of the map
// in ascending order, and DecodePayload relies on that.
Bytes EncodePayload(const ModuleState& state)
{
    Bytes out;
    Writer w(out);
    w.U8(state.lifecycle);
    w.U8(static_cast<std::uint8_t>(state.pinTriesLeft));
    w.U32(state.seqNo);
    w.U32(state.reportNo);
    WriteTotals(w, state.period);
    w.U16(static_cast<std::uint16_t>(state.months.size()));
    for (const auto& [month, totals] : state.months) {
        w.U32(month);
        WriteTotals(w, totals);
    }
    return out;
}

// The changing part of the state from one slot's payload.
Status DecodePayload(Reader& r, ModuleState& state)
{
    const auto life = r.U8();
    const auto tries = r.U8();
    const auto seqNo = r.U32();
    const auto reportNo = r.U32();
    if (!life || !tries || !seqNo || !reportNo)
        return Status::Failure("the counters are cut short");
    if (*life < lifecycle::kInitialised || *life > lifecycle::kDeactivated)
        return Status::Failure("the lifecycle state is out of range");
    if (*tries > kPinTries)
        return Status::Failure("the PIN tries are out of range");
    const std::optional<Totals> period = ReadTotals(r);
    if (!period)
        return Status::Failure("the period totals are damaged");
    const auto count = r.U16();
    if (!count || *count > kMaxMonths)
        return Status::Failure("the month store holds more months than it can");
    std::map<std::uint32_t, Totals> months;
    std::uint32_t previous = 0;
    for (std::uint16_t i = 0; i < *count; ++i) {
        const auto month = r.U32();
        // Months must rise strictly, which rules out duplicates as well and makes the end of the
        // map the right place for each insertion.
        if (!month || !IsValidMonth(*month) || *month <= previous)
            return Status::Failure("a month of the month store is damaged");
        std::optional<Totals> totals = ReadTotals(r);
        if (!totals)
            return Status::Failure("the totals of month " + std::to_string(*month) + " are damaged");
        months.emplace_hint(months.end(), *month, *totals);
        previous = *month;
    }
    // The count alone does not limit the span, since months may be missing in between. The first
    // and last may lie 255 months apart: 202001 to 204104 passes, 204105 does not.
    if (!months.empty() && MonthDistance(months.begin()->first, months.rbegin()->first) > 255)
        return Status::Failure("the month store holds more months than it can");
    // The payload must be used up exactly. Bytes left over mean that the stored length and the
    // fields disagree.
    if (!r.AtEnd())
        return Status::Failure("the state has bytes after its end");

    state.lifecycle = *life;
    state.pinTriesLeft = *tries;
    state.seqNo = *seqNo;
    state.reportNo = *reportNo;
    state.period = *period;
    state.months = std::move(months);
    return {};
}

// Reads the fields in the order EncodeIdentityBlock writes them. `state` changes only after all
// checks have passed.
Status DecodeIdentity(Reader& r, ModuleState& state)
{
    const auto generation = r.U8();
    const auto debugHash = r.U8();
    const auto tpIdNo = r.U32();
    const auto tpId = r.Short();
    const auto serial = r.Short();
    const auto salt = r.Short();
    const auto pin = r.Short();
    const auto key = r.Long();
    const auto certificate = r.Long();
    // One test after all reads is enough, because a reader that has failed once gives none for
    // everything after it.
    if (!generation || !debugHash || !tpIdNo || !tpId || !serial || !salt || !pin || !key || !certificate ||
        !r.AtEnd())
        return Status::Failure("the module identity is damaged");
    if ((*generation != 1 && *generation != 2) || *debugHash > 1 || tpId->empty() ||
        tpId->size() > kMaxTpIdLength || serial->size() != kChipSerialLength || certificate->size() < 4 ||
        certificate->size() > kMaxCertificateLength || salt->empty() || pin->empty() || key->empty())
        return Status::Failure("the module identity is damaged");
    state.generation = *generation;
    state.debugHash = *debugHash != 0;
    state.tpIdNo = *tpIdNo;
    state.tpId.assign(tpId->begin(), tpId->end());
    state.chipSerial = *serial;
    state.pinSalt = *salt;
    state.pinDigest = *pin;
    state.privateKey = *key;
    state.certificate = *certificate;
    return {};
}

// The save number of a slot whose check sum matches, with its payload decoded into
// `state`; none for a slot whose check sum does not (a save cut off). A slot that passes
// its check sum but does not hold a valid state was damaged some other way: a failure.
Result<std::optional<std::uint64_t>> DecodeSlot(const Bytes& file, const StateLayout& layout, int slot,
                                                ModuleState& state)
{
    using R = Result<std::optional<std::uint64_t>>;
    const std::size_t begin = layout.SlotOffset(slot);
    Reader header(file, begin, begin + layout.slotSize);
    const auto saveNumber = header.U64();
    const auto length = header.U32();
    if (!saveNumber || !length || *length > layout.slotSize - kSlotHeader - kStateDigestLength)
        return std::optional<std::uint64_t>();
    const std::size_t payloadEnd = begin + kSlotHeader + *length;
    const Bytes digest = DigestOf(layout.identityDigest, file, begin, payloadEnd);
    if (digest.size() != kStateDigestLength)
        return R::Failure("the state's check sum cannot be computed");
    if (!SameBytes(digest, file, payloadEnd))
        return std::optional<std::uint64_t>();
    Reader payload(file, begin + kSlotHeader, payloadEnd);
    if (Status s = DecodePayload(payload, state); !s)
        return R::Failure("the file is corrupt: " + s.error(), s.local());
    return std::optional<std::uint64_t>(*saveNumber);
}

} // namespace

Result<Bytes> EncodeIdentityBlock(const ModuleState& state, std::size_t slotSize)
{
    using R = Result<Bytes>;
    // Tests only what the length prefixes can carry. The narrower ranges are applied by
    // DecodeIdentity, so the trial decode in WholeFile is what catches an identity that fits but
    // would be refused later.
    if (state.tpId.size() > 255 || state.chipSerial.size() > 255 || state.pinSalt.size() > 255 ||
        state.pinDigest.size() > 255 || state.privateKey.size() > 0xFFFF || state.certificate.size() > 0xFFFF)
        return R::Failure("the module identity does not fit the state file");
    Bytes identity;
    Writer id(identity);
    id.U8(static_cast<std::uint8_t>(state.generation));
    id.U8(state.debugHash ? 1 : 0);
    id.U32(state.tpIdNo);
    id.Short(ToBytes(state.tpId));
    id.Short(state.chipSerial);
    id.Short(state.pinSalt);
    id.Short(state.pinDigest);
    id.Long(state.privateKey);
    id.Long(state.certificate);
    if (kIdentityStart + identity.size() + kStateDigestLength > kStateBlock)
        return R::Failure("the module identity does not fit the state file");

    Bytes block(kMagic.begin(), kMagic.end());
    Writer w(block);
    w.U16(kStateFormatVersion);
    // The reserved field; DecodeStateFile refuses anything but 0.
    w.U16(0);
    w.U32(static_cast<std::uint32_t>(slotSize));
    w.U16(static_cast<std::uint16_t>(identity.size()));
    block.insert(block.end(), identity.begin(), identity.end());
    // The slot size is part of what is hashed, so a block for another slot size has another
    // digest.
    const Bytes digest = Sha256(block);
    if (digest.size() != kStateDigestLength)
        return R::Failure("the state file's check sum cannot be computed");
    block.insert(block.end(), digest.begin(), digest.end());
    std::fill(identity.begin(), identity.end(), std::uint8_t{0});
    // The digest follows the identity directly, and the zeros after it only fill the block and are
    // not covered by the check sum.
    block.resize(kStateBlock, 0);
    return block;
}

// Changes the digest along with the size, so slots encoded for the old block no longer match.
// Whoever uses the result has to encode both slots again, as Grow does through EncodeStateFile.
Result<Bytes> WithSlotSize(const Bytes& identityBlock, std::size_t slotSize)
{
    using R = Result<Bytes>;
    const auto identityEnd = IdentityEnd(identityBlock);
    if (identityBlock.size() != kStateBlock || !HasStateFileMagic(identityBlock) || !identityEnd)
        return R::Failure("the identity block is damaged");
    // Copies up to the end of the identity only, which leaves the old digest behind.
    Bytes block(identityBlock.begin(), identityBlock.begin() + static_cast<std::ptrdiff_t>(*identityEnd));
    // Overwrites the big-endian slot size at offsets 12 to 15: 8192 becomes 00 00 20 00.
    for (int i = 0; i < 4; ++i)
        block[kMagic.size() + 4 + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(slotSize >> (24 - 8 * i));
    const Bytes digest = Sha256(block);
    if (digest.size() != kStateDigestLength)
        return R::Failure("the state file's check sum cannot be computed");
    block.insert(block.end(), digest.begin(), digest.end());
    block.resize(kStateBlock, 0);
    return block;
}

// Does not check the result against a slot size; callers compare the length themselves. The length
// depends on neither the save number nor the digest, so WholeFile can measure a state with 0 and
// an empty digest.
Result<Bytes> EncodeStateSlot(const ModuleState& state, std::uint64_t saveNumber, const Bytes& identityDigest)
{
    const Bytes payload = EncodePayload(state);
    Bytes slot;
    slot.reserve(kSlotHeader + payload.size() + kStateDigestLength);
    Writer w(slot);
    w.U64(saveNumber);
    w.U32(static_cast<std::uint32_t>(payload.size()));
    slot.insert(slot.end(), payload.begin(), payload.end());
    const Bytes digest = DigestOf(identityDigest, slot, 0, slot.size());
    // A slot without its check sum would read as cut short and give the older state back.
    if (digest.size() != kStateDigestLength)
        return Result<Bytes>::Failure("the state's check sum cannot be computed");
    slot.insert(slot.end(), digest.begin(), digest.end());
    return slot;
}

// `current` is a lower bound: 5000 bytes from one block give 8192. For 70000 bytes the doubling
// stops at 65536, which is too small, so the result is 0. Grow passes twice its present size, so a
// file already at the largest slot gets 0 too.
std::size_t StateSlotSizeFor(std::size_t bytes, std::size_t current)
{
    std::size_t size = std::max(current, kStateBlock);
    while (size < bytes && size < kMaxStateSlot)
        size *= 2;
    return size >= bytes && size <= kMaxStateSlot ? size : 0;
}

Result<Bytes> EncodeStateFile(const Bytes& identityBlock, std::size_t slotSize, const ModuleState& state)
{
    using R = Result<Bytes>;
    if (identityBlock.size() != kStateBlock)
        return R::Failure("the identity block has the wrong size");
    StateLayout layout;
    layout.slotSize = slotSize;
    const auto identityEnd = IdentityEnd(identityBlock);
    if (!identityEnd)
        return R::Failure("the identity block is damaged");
    layout.identityDigest.assign(identityBlock.begin() + static_cast<std::ptrdiff_t>(*identityEnd),
                                 identityBlock.begin() +
                                     static_cast<std::ptrdiff_t>(*identityEnd + kStateDigestLength));

    Bytes file = identityBlock;
    file.resize(layout.FileSize(), 0);
    for (int slot = 0; slot < 2; ++slot) {
        Result<Bytes> bytes = EncodeStateSlot(state, static_cast<std::uint64_t>(slot), layout.identityDigest);
        if (!bytes)
            return R::FailureOf(bytes);
        if (bytes->size() > slotSize)
            return R::Failure("the state does not fit its slot");
        std::copy(bytes->begin(), bytes->end(),
                  file.begin() + static_cast<std::ptrdiff_t>(layout.SlotOffset(slot)));
    }
    return file;
}

// Bytes shorter than the magic, including none at all, give false.
bool HasStateFileMagic(const Bytes& head)
{
    return head.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), head.begin());
}

Result<DecodedState> DecodeStateFile(const Bytes& file, ModuleState& state)
{
    using R = Result<DecodedState>;
    if (!HasStateFileMagic(file))
        return R::Failure("not a module state file");
    Reader header(file, kMagic.size(), file.size());
    const auto version = header.U16();
    const auto reserved = header.U16();
    const auto slotSize = header.U32();
    const auto length = header.U16();
    if (!version || !reserved || !slotSize || !length)
        return R::Failure("the file is cut short");
    if (*version != kStateFormatVersion)
        return R::Failure("unsupported state format version " + std::to_string(*version));
    if (*reserved != 0 || *slotSize < kStateBlock || *slotSize > kMaxStateSlot ||
        *slotSize % kStateBlock != 0 || kIdentityStart + *length + kStateDigestLength > kStateBlock)
        return R::Failure("the file is corrupt: its header is damaged");

    DecodedState decoded;
    decoded.layout.slotSize = *slotSize;
    if (file.size() < decoded.layout.FileSize())
        return R::Failure("the file is cut short (" + std::to_string(file.size()) + " of " +
                          std::to_string(decoded.layout.FileSize()) + " bytes)");
    if (file.size() > decoded.layout.FileSize())
        return R::Failure("the file is corrupt: it is longer than its layout");

    const std::size_t identityEnd = kIdentityStart + *length;
    const Bytes digest = DigestOf({}, file, 0, identityEnd);
    if (digest.size() != kStateDigestLength || !SameBytes(digest, file, identityEnd))
        return R::Failure("the file is corrupt: the identity block fails its check sum");
    decoded.layout.identityDigest = digest;
    Reader identity(file, kIdentityStart, identityEnd);
    if (Status s = DecodeIdentity(identity, state); !s)
        return R::FailureOf(s);
    decoded.identityBlock.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(kStateBlock));

    ModuleState slots[2] = {state, state};
    std::optional<std::uint64_t> numbers[2];
    for (int slot = 0; slot < 2; ++slot) {
        Result<std::optional<std::uint64_t>> number = DecodeSlot(file, decoded.layout, slot, slots[slot]);
        if (!number)
            return R::FailureOf(number);
        numbers[slot] = *number;
    }
    if (!numbers[0] && !numbers[1])
        return R::Failure("the file is corrupt: neither copy of the module's state is whole");
    // Saves alternate between the slots, so two whole slots are one save apart.
    if (numbers[0] && numbers[1] && *numbers[0] + 1 != *numbers[1] && *numbers[1] + 1 != *numbers[0])
        return R::Failure("the file is corrupt: its two copies of the state do not follow each other");
    // A slot that fails its check is a save cut off by a crash: the other one holds the state before it.
    decoded.slot = !numbers[1] || (numbers[0] && *numbers[0] > *numbers[1]) ? 0 : 1;
    decoded.saveNumber = *numbers[decoded.slot];
    state = std::move(slots[decoded.slot]);
    return decoded;
}

} // namespace kasse
