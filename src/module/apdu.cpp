#include "apdu.h"

namespace kasse {

bool ParseCommandApdu(const Bytes& raw, CommandApdu& out)
{
    out = CommandApdu{};
    if (raw.size() < 4)
        return false;
    out.cla = raw[0];
    out.ins = raw[1];
    out.p1 = raw[2];
    out.p2 = raw[3];
    const std::size_t size = raw.size();
    if (size == 4)
        return true;
    if (size == 5) {
        out.hasLe = true;
        out.le = raw[4] == 0 ? 256 : raw[4];
        return true;
    }
    if (raw[4] != 0) {
        const std::size_t lc = raw[4];
        if (size != 5 + lc && size != 6 + lc)
            return false;
        out.data.assign(raw.begin() + 5, raw.begin() + static_cast<std::ptrdiff_t>(5 + lc));
        if (size == 6 + lc) {
            out.hasLe = true;
            out.le = raw.back() == 0 ? 256 : raw.back();
        }
        return true;
    }
    // Lc 00 followed by Le, as a last HASH block without data is sent.
    if (size == 6) {
        out.hasLe = true;
        out.le = raw[5] == 0 ? 256 : raw[5];
        return true;
    }
    const std::size_t word = static_cast<std::size_t>(raw[5]) << 8 | raw[6];
    if (size == 7) {
        out.hasLe = true;
        out.le = word == 0 ? 65536 : word;
        return true;
    }
    const std::size_t lc = word;
    if (lc == 0 || (size != 7 + lc && size != 9 + lc))
        return false;
    out.data.assign(raw.begin() + 7, raw.begin() + static_cast<std::ptrdiff_t>(7 + lc));
    if (size == 9 + lc) {
        const std::size_t le = static_cast<std::size_t>(raw[size - 2]) << 8 | raw[size - 1];
        out.hasLe = true;
        out.le = le == 0 ? 65536 : le;
    }
    return true;
}

Bytes WithStatus(Bytes data, std::uint16_t status)
{
    data.push_back(static_cast<std::uint8_t>(status >> 8));
    data.push_back(static_cast<std::uint8_t>(status & 0xFF));
    return data;
}

bool SplitTlv(const Bytes& data, std::vector<Tlv>& out)
{
    out.clear();
    std::size_t pos = 0;
    while (pos < data.size()) {
        if (data.size() - pos < 2)
            return false;
        const std::size_t length = data[pos + 1];
        if (data.size() - pos - 2 < length)
            return false;
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(pos + 2);
        out.push_back(Tlv{data[pos], Bytes(first, first + static_cast<std::ptrdiff_t>(length))});
        pos += 2 + length;
    }
    return true;
}

void AppendTlv(Bytes& out, std::uint8_t tag, const Bytes& value)
{
    out.push_back(tag);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

void AppendTlv(Bytes& out, const Tlv& element)
{
    AppendTlv(out, element.tag, element.value);
}

Bytes BigEndian32(std::uint32_t value)
{
    return Bytes{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>((value >> 16) & 0xFF),
                 static_cast<std::uint8_t>((value >> 8) & 0xFF), static_cast<std::uint8_t>(value & 0xFF)};
}

} // namespace kasse
