#pragma once

// Numbers of the language file's texts that the records show on the function monitor,
// in the security block and on the receipt: one name for each, for the transaction and
// the reports alike.

namespace kasse::text {

inline constexpr int kNet = 2;
inline constexpr int kRate = 4;
inline constexpr int kGross = 5;
inline constexpr int kVat = 6;
inline constexpr int kDigestShown = 7; // the receipt's heading of the digest
inline constexpr int kSignature = 8;
inline constexpr int kNoSignature = 9;
inline constexpr int kQuantity = 20;
inline constexpr int kDate = 25;
inline constexpr int kTime = 26;
inline constexpr int kOperator = 27;
inline constexpr int kCurrency = 28;
inline constexpr int kVatAddon = 29;
inline constexpr int kTraining = 30;
inline constexpr int kCommand = 31;
inline constexpr int kAnswer = 32;
inline constexpr int kFailed = 33;
inline constexpr int kVerified = 34;
inline constexpr int kTransaction = 35;
inline constexpr int kDailyReport = 36;
inline constexpr int kSpanFrom = 37;
inline constexpr int kSpanTo = 38;
inline constexpr int kItem = 39;
inline constexpr int kItemList = 40;
inline constexpr int kItemListDigest = 41;
inline constexpr int kTpId = 42;
inline constexpr int kTpIdNo = 43;
inline constexpr int kFirstSeqNo = 44;
inline constexpr int kLastSeqNo = 45;
inline constexpr int kSeqNo = 46;
inline constexpr int kReportNo = 47;
inline constexpr int kTurnover = 48;
inline constexpr int kTurnoverNeg = 49;
inline constexpr int kVatRate = 50;
inline constexpr int kOverflow = 51;
inline constexpr int kVatChange = 52;
inline constexpr int kAgencyTotal = 53;
inline constexpr int kCount = 54;
inline constexpr int kDeliveryNoteTotal = 55;
inline constexpr int kTrainingTotal = 56;
inline constexpr int kLifeCycle = 57;
inline constexpr int kDeliveryNote = 82;

} // namespace kasse::text
