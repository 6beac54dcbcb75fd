#pragma once

// The operator's side of a sale: booking lines, cancelling, discounts, Summe and
// Abbruch, with the receipt text, the line table and the button states the main
// window shows. Every booking is handed to the item encoder at once.

#include "containers.h"
#include "core/lang_table.h"
#include "core/result.h"
#include "item_encoder.h"
#include "prod.h"
#include "receipt.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kasse {

// Enabled and visible states of the receipt box's buttons.
struct ControlState
{
    bool sumEnabled = false;         // SumButton
    bool abortEnabled = false;       // AbrButton
    bool cashEnabled = false;        // KassButton
    bool discountBoxVisible = false; // RabABox
    bool stornoVisible = false;      // StornoButton
};

// The fields of the special item box, as the operator typed them.
struct SpecialItemInput
{
    std::string quantity = "1";                     // SpezMenge
    Cp1252 unit;                                    // SpezEinheit
    Cp1252 name;                                    // SpezBez
    std::array<std::string, kVatContainers> prices; // Pr1..Pr6, cents, may be empty
    bool discountSurcharge = false;
    bool voucher = false;
    bool thirdParty = false;
    bool deliverynote = false;
};

// A product made from the item box's fields: empty prices count as 0, the quantity is
// read with the given decimal separator.
Result<std::unique_ptr<TProd>> ProductFromItemBox(const SpecialItemInput& input, char decimalSeparator);

enum class SumOutcome
{
    Nothing,       // no sale open
    SumShown,      // the sum lines were written; Kassieren is enabled
    CashOutWanted, // the sum was already shown: the caller runs Kassieren
};

class Register
{
public:
    Register(ItemEncoder& encoder, const LangTable& lang);
    Register(const Register&) = delete;
    Register& operator=(const Register&) = delete;

    // Settings read at the moment they are used.
    VatRates& Rates() { return m_rates; }
    const VatRates& Rates() const { return m_rates; }
    bool Exclusive() const { return m_exclusive; }
    void SetExclusive(bool exclusive) { m_exclusive = exclusive; }
    char DecimalSeparator() const { return m_decimalSeparator; }
    void SetDecimalSeparator(char separator) { m_decimalSeparator = separator; }
    bool Training() const { return m_training; }
    void SetTraining(bool training) { m_training = training; }

    // The quantity field of the product list (StkMemo).
    const std::string& QuantityText() const { return m_quantityText; }
    void SetQuantityText(std::string text) { m_quantityText = std::move(text); }

    // Books a record. Refused, with nothing changed, when its amounts do not fit
    // whole cents or the receipt has no room for its lines.
    Status BookLine(std::unique_ptr<TProd> prod);
    // Books a clone of the selected product with the quantity field's number;
    // nothing selected does nothing.
    Status BookSelected(const TProd* selected);
    // Cancels the record on or above the caret line; nothing there does nothing.
    Status StornoLine(std::size_t caretLine);
    // The line whose record StornoLine would cancel for this caret line; none when it
    // would do nothing (a closed receipt, the header, a sum or a cancellation line).
    std::optional<std::size_t> StornoTarget(std::size_t caretLine) const;
    // sign -1 discount ("Rabatt"), +1 surcharge ("Aufschlag"), by the percentage text;
    // nothing to apply it to does nothing.
    Status BookDiscount(int sign, std::string_view percentText);
    // A whole number of percent from 0 to 99, as the discount field's two-digit mask holds.
    static Result<int> ParseDiscountPercent(std::string_view text);
    // The quantity field's first "." becomes the decimal separator in `input` itself.
    Status BookSpecialItem(SpecialItemInput& input);
    // The special item box filled from a record; none for nothing or a continuation.
    std::optional<SpecialItemInput> ShowInItemBox(const TProd* prod) const;

    SumOutcome Summe();
    void Abbruch();
    void ResetReceipt();
    void SetSumState(bool cashable);
    // Accumulators and item list back to empty; they always go together.
    void ResetAccumulators();
    // Ends the sale after a cash-out: closed receipt, all three buttons off.
    void CloseSale();

    const Receipt& GetReceipt() const { return m_receipt; }
    Receipt& GetReceipt() { return m_receipt; }
    const ContainerAccumulators& Containers() const { return m_containers; }
    const ControlState& Controls() const { return m_controls; }
    bool ReceiptClosed() const { return m_receiptClosed; }
    const TProd* LastBooked() const { return m_lastBooked; }
    // Changes whenever the receipt restarts, so views can drop what belonged to the old one
    // (the QR images).
    unsigned ReceiptSerial() const { return m_receiptSerial; }

    // The quantity as the receipt shows it: 7 significant digits, workstation separator.
    std::string ReceiptQuantityText(double quantity) const;

private:
    // The record of a line: the quantity as booked, the amounts for amountQuantity
    // (negated for a storno).
    ItemData MakeItem(const TProd& prod, double quantity, double amountQuantity) const;
    // Refuses, before anything is written, a line whose texts the journal cannot keep or
    // whose amounts the record, the sum or the request cannot carry.
    Status CheckLine(const TProd& prod, double amountQuantity, const ItemData& item,
                     const ContainerAccumulators& containers) const;

    ItemEncoder& m_encoder;
    const LangTable& m_lang;
    VatRates m_rates;
    ContainerAccumulators m_containers;
    Receipt m_receipt;
    ControlState m_controls;
    bool m_exclusive = false;
    bool m_training = false;
    char m_decimalSeparator = ',';
    bool m_receiptClosed = true;
    const TProd* m_lastBooked = nullptr; // owned by the receipt's line table
    std::string m_quantityText = "1";
    unsigned m_receiptSerial = 0;
};

} // namespace kasse
