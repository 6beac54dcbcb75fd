#pragma once

// The one-byte tags of the module's records, by name: one list for the register, the
// module and the verifier, so a tag is written as a number only here.

#include <cstddef>
#include <cstdint>

namespace kasse::tag {

// Requests and answers.
inline constexpr std::uint8_t kPin = 0xC3;
inline constexpr std::uint8_t kTpId = 0xC4;
inline constexpr std::uint8_t kTpIdNo = 0xC5;
inline constexpr std::uint8_t kOperator = 0xC6;
inline constexpr std::uint8_t kDigest = 0xC7;
inline constexpr std::uint8_t kCurrency = 0xC8;
inline constexpr std::uint8_t kVatAddon = 0xC9;
inline constexpr std::uint8_t kTraining = 0xCA;
inline constexpr std::uint8_t kSeqNo = 0xCB;
inline constexpr std::uint8_t kDate = 0xCD;
inline constexpr std::uint8_t kTime = 0xCE;
inline constexpr std::uint8_t kFirstMonth = 0xD0;
inline constexpr std::uint8_t kLastMonth = 0xD1;
inline constexpr std::uint8_t kFirstSeqNo = 0xD2;
inline constexpr std::uint8_t kLastSeqNo = 0xD3;
inline constexpr std::uint8_t kReportNo = 0xD5;
inline constexpr std::uint8_t kThirdParty = 0xD6;
inline constexpr std::uint8_t kDeliveryNote = 0xD7; // generation 2
inline constexpr std::uint8_t kTurnover = 0xD8;
inline constexpr std::uint8_t kTurnoverNeg = 0xD9;
inline constexpr std::uint8_t kVat = 0xDA;
inline constexpr std::uint8_t kVatRate = 0xDB;
inline constexpr std::uint8_t kCount = 0xDC;
inline constexpr std::uint8_t kOverflow = 0xDD;
inline constexpr std::uint8_t kVatChange = 0xDE;
inline constexpr std::uint8_t kContainer1 = 0xE1; // E1..E6, one per VAT rate
inline constexpr std::uint8_t kContainer6 = 0xE6;
inline constexpr std::uint8_t kAgency = 0xE7;        // generation 1
inline constexpr std::uint8_t kDeliveryTotal = 0xE8; // generation 1
inline constexpr std::uint8_t kTrainingTotal = 0xE9;
inline constexpr std::uint8_t kSignature = 0x9E;
inline constexpr std::uint8_t kDebugHash = 0x9A;

// GET DATA: the status template and what it holds besides the above.
inline constexpr std::uint8_t kStatus = 0xF1;
inline constexpr std::uint8_t kVersion = 0xC0;
inline constexpr std::uint8_t kChipSerial = 0xC1;
inline constexpr std::uint8_t kTransactionCount = 0xC2;
inline constexpr std::uint8_t kBookedMonth = 0xCC;
inline constexpr std::uint8_t kMonthsStored = 0xCF;
inline constexpr std::uint8_t kFreeMonthSlots = 0xD4;

// Item list lines (digested, never sent to the module).
inline constexpr std::uint8_t kItemQuantity = 0xA0;
inline constexpr std::uint8_t kItemUnit = 0xA1;
inline constexpr std::uint8_t kItemName = 0xA2;
inline constexpr std::uint8_t kItemDiscountSurcharge = 0xAA;
inline constexpr std::uint8_t kItemVoucher = 0xAB;
inline constexpr std::uint8_t kItemThirdParty = 0xAC;
inline constexpr std::uint8_t kItemPrice1 = 0xB1; // B1..B6 for containers 1..6

constexpr bool IsVatContainer(std::uint8_t t)
{
    return t >= kContainer1 && t <= kContainer6;
}

} // namespace kasse::tag

namespace kasse {
// The values of a fixed length: the signature (9E) and the item-list digest (C7).
inline constexpr std::size_t kSignatureLength = 48;
inline constexpr std::size_t kItemListDigestLength = 20;
} // namespace kasse

// The objects GET DATA (00 CA 01 P2) reads, by P2.
namespace kasse::getdata {
inline constexpr std::uint8_t kStatus = 0xF1;
inline constexpr std::uint8_t kBookedMonths = 0xF2;
inline constexpr std::uint8_t kHashLength = 0xF3;
inline constexpr std::uint8_t kAlgorithms = 0xF4;
} // namespace kasse::getdata
