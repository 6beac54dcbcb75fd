/*
 * Plays a card module in memory. Process records each command, lets a test's override answer first
 * and otherwise refuses everything but the application's SELECT until that has succeeded.
 * Certificate reads are cut from one buffer by offset, and hash blocks gather in m_hashData until
 * an unchained block asks for the digest.
 */
#include "card_fakes.h"

namespace kasse::test {

namespace {

Bytes Ok(Bytes data = {})
{
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

const Bytes kSelectApplication = {0x00, 0xA4, 0x04, 0x00, 0x08, 0xD2, 0x76,
                                  0x00, 0x01, 0x48, 0x5A, 0x45, 0x4D};
const Bytes kSelectCertificate = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x11, 0x10};

} // namespace

Bytes MakeCertificate(std::size_t total)
{
    Bytes cert(total);
    cert[0] = 0x30;
    cert[1] = 0x82;
    // The length leaves out the four header bytes, high byte first: 1000 gives 996, written 03 E4.
    // The total must be at least 4.
    cert[2] = static_cast<std::uint8_t>((total - 4) >> 8);
    cert[3] = static_cast<std::uint8_t>((total - 4) & 0xFF);
    for (std::size_t i = 4; i < total; ++i)
        cert[i] = static_cast<std::uint8_t>(i * 7);
    return cert;
}

// Tests patch this answer by index: 2 is the life cycle, 4 the version's length, 7 and 9 its
// digits. Inserting bytes before them breaks those tests.
FakeZem::FakeZem()
    : statusResponse{0xF1, 0x01, 0x03,
                     // version, tpId, tpIdNo, serial, transactions
                     0xC0, 0x09, 'T', '.', '2', '.', '0', '-', 'S', 'I', 'M', 0xC4, 0x03, 'S', 'I', 'M', 0xC5,
                     0x02, 0x01, 0x00, 0xC1, 0x08, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xC2, 0x02,
                     0x00, 0x2A,
                     // reports (D5), first month, months stored, free slots
                     0xD5, 0x01, 0x07, 0xCC, 0x03, 0x20, 0x26, 0x12, 0xCF, 0x01, 0x01, 0xD4, 0x01, 0xFE},
      certificate(MakeCertificate(1000))
{
}

Bytes FakeZem::Process(const Bytes& command)
{
    // Recorded before the override, so replaced answers count as received commands too.
    log.push_back(command);
    if (override_) {
        if (auto answer = override_(command))
            return *answer;
    }
    if (command == kSelectApplication) {
        m_selected = isModule;
        return isModule ? Ok() : Bytes{0x6A, 0x82};
    }
    if (!m_selected)
        return {0x69, 0x85};
    if (command == kSelectCertificate)
        return Ok();
    if (command.size() == 5 && command[0] == 0x00 && command[1] == 0xCA && command[2] == 0x01) {
        switch (command[3]) {
        case 0xF1:
            return Ok(statusResponse);
        case 0xF3:
            return Ok({0xF3, 0x01, 0x14});
        case 0xF4:
            return Ok({0x81, 0x01, 0x01, 0x82, 0x01, 0x02, 0x83, 0x01, 0x13});
        default:
            return {0x6A, 0x82};
        }
    }
    if (command.size() == 5 && command[0] == 0x00 && command[1] == 0xB0) {
        const std::size_t offset = (std::size_t{command[2]} << 8) | command[3];
        const std::size_t le = command[4] == 0 ? 256 : command[4];
        // Also keeps the subtraction below from wrapping round.
        if (offset >= certificate.size())
            return {0x6B, 0x00};
        const std::size_t n = std::min(le, certificate.size() - offset);
        return Ok(Bytes(certificate.begin() + static_cast<long>(offset),
                        certificate.begin() + static_cast<long>(offset + n)));
    }
    if (command.size() >= 5 && command[1] == 0x2A && command[2] == 0x90 && command[3] == 0x80) {
        const std::size_t lc = command[4];
        // Five header bytes, the data and one closing byte: 44 data bytes need a command of 50.
        if (command.size() != 5 + lc + 1)
            return {0x67, 0x00};
        m_hashData.insert(m_hashData.end(), command.begin() + 5, command.begin() + 5 + static_cast<long>(lc));
        // Class 10 means more blocks follow, so the data is kept and no digest returned.
        if (command[0] == 0x10)
            return Ok();
        Bytes digest = Sha1(m_hashData);
        m_hashData.clear();
        return Ok(digest);
    }
    return {0x6D, 0x00};
}

} // namespace kasse::test
