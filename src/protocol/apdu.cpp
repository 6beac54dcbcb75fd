/*
 * Splits a raw command into header, data and expected length, and joins or separates response data
 * and status word. The parser picks the form from the total size and the fifth byte, and accepts a
 * command only when its length fields account for every byte. No state is kept between calls.
 */
#include "apdu.h"

namespace kasse {

std::optional<CommandApdu> ParseCommandApdu(const Bytes& raw)
{
    CommandApdu out;
    if (raw.size() < 4)
        return std::nullopt;
    out.cla = raw[0];
    out.ins = raw[1];
    out.p1 = raw[2];
    out.p2 = raw[3];
    const std::size_t size = raw.size();
    if (size == 4)
        return out;
    if (size == 5) {
        out.hasLe = true;
        out.le = raw[4] == 0 ? 256 : raw[4];
        return out;
    }
    // A non-zero fifth byte is a short Lc. With Lc 3, a total of 8 bytes has no Le, and in 9 bytes
    // the last one is Le.
    if (raw[4] != 0) {
        const std::size_t lc = raw[4];
        if (size != 5 + lc && size != 6 + lc)
            return std::nullopt;
        out.data.assign(raw.begin() + 5, raw.begin() + static_cast<std::ptrdiff_t>(5 + lc));
        if (size == 6 + lc) {
            out.hasLe = true;
            out.le = raw.back() == 0 ? 256 : raw.back();
        }
        return out;
    }
    // Lc 00 followed by Le, as a last HASH block without data is sent.
    if (size == 6) {
        out.hasLe = true;
        out.le = raw[5] == 0 ? 256 : raw[5];
        return out;
    }
    // At least seven bytes are left here, so both can be read. The high byte comes first: 01 00 is
    // 256.
    const std::size_t word = static_cast<std::size_t>(raw[5]) << 8 | raw[6];
    // With nothing after it the word is Le; otherwise it is Lc and data must follow.
    if (size == 7) {
        out.hasLe = true;
        out.le = word == 0 ? 65536 : word;
        return out;
    }
    const std::size_t lc = word;
    if (lc == 0 || (size != 7 + lc && size != 9 + lc))
        return std::nullopt;
    out.data.assign(raw.begin() + 7, raw.begin() + static_cast<std::ptrdiff_t>(7 + lc));
    // The extended Le takes two bytes, hence 9 + lc instead of 8 + lc.
    if (size == 9 + lc) {
        const std::size_t le = static_cast<std::size_t>(raw[size - 2]) << 8 | raw[size - 1];
        out.hasLe = true;
        out.le = le == 0 ? 65536 : le;
    }
    return out;
}

Bytes WithStatus(Bytes data, std::uint16_t status)
{
    // High byte first, so 0x9000 is appended as 90 00.
    data.push_back(static_cast<std::uint8_t>(status >> 8));
    data.push_back(static_cast<std::uint8_t>(status & 0xFF));
    return data;
}

std::optional<ResponseApdu> ResponseApdu::FromBytes(const Bytes& raw)
{
    if (raw.size() < 2)
        return std::nullopt;
    const auto statusWord = static_cast<std::uint16_t>(raw[raw.size() - 2] << 8 | raw.back());
    // Two bytes alone give an empty Data() and just the status word.
    return ResponseApdu(Bytes(raw.begin(), raw.end() - 2), statusWord);
}

} // namespace kasse
