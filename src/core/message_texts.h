#pragma once

// Numbers of the language file's texts for the messages the window shows in the
// operator's language (keys "91txt" and on); each failure that carries one fills in %1,
// %2, ... in this order.

namespace kasse::msg {

inline constexpr int kNotANumber = 91;         // text
inline constexpr int kNotAWholeNumber = 92;    // text
inline constexpr int kQuantityTooLong = 93;    // quantity, as written, characters, most
inline constexpr int kLineAmountTooLarge = 94; // limit
inline constexpr int kSaleSumsTooLarge = 95;   // limit
inline constexpr int kRequestTooLong = 96;     // bytes, most
inline constexpr int kReceiptFull = 97;        // lines
inline constexpr int kControlCharacter = 98;   // text with \xNN, the byte as \xNN
inline constexpr int kDiscountPercent = 99;    // text
inline constexpr int kSumNotCurrent = 100;     // -
inline constexpr int kNotJournalled = 101;     // why
inline constexpr int kMonitorLinesKept = 102;  // lines (the function monitor's note)
inline constexpr int kNoArchiveSet = 103;      // -
inline constexpr int kMonitorTailShown = 104;  // lines (the function monitor's note)
// A product list's element: file, item (number and name), element, then as listed.
inline constexpr int kListNotAWholeNumber = 105;  // text
inline constexpr int kListNotANumber = 106;       // text
inline constexpr int kListControlCharacter = 107; // text
inline constexpr int kListPriceTooLarge = 108;    // price number, quantity
// The scanner's memo says where the URL it shows came from.
inline constexpr int kScanFromImage = 109;       // -
inline constexpr int kScanFromLastUrl = 110;     // -
inline constexpr int kScanNoUrl = 111;           // -
inline constexpr int kScanNoCapture = 112;       // - (the live view cannot copy the screen)
inline constexpr int kSettingsNotSaved = 113;    // why
inline constexpr int kRateNotSet = 114;          // container, rate text
inline constexpr int kPrintNotStarted = 115;     // -
inline constexpr int kNoChangeDuringSale = 116;  // - (the tax mode and the rates)
inline constexpr int kSignedNotJournalled = 117; // why

} // namespace kasse::msg
