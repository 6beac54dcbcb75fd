/*
 * Runs the sale on the receipt: it books, cancels and discounts lines, shows the sum and closes or
 * aborts the sale. Each booking goes through BookLine, which checks the line, hands it to the item
 * encoder and only then writes it on the receipt; StornoLine does the same with negated amounts. A
 * closed receipt stays readable until the next accepted booking clears it through ResetReceipt.
 * m_lastBooked points into the receipt's line table and must be cleared before the records there
 * are released.
 */
#include "register.h"

#include "core/amounts.h"
#include "core/journal_text.h"
#include "core/message_texts.h"
#include "core/numbers.h"
#include "receipt_format.h"

#include <cmath>

namespace kasse {

namespace {

constexpr int kTextSum = 10;
constexpr int kTextAbort = 11;
constexpr int kTextHeader = 12;

constexpr std::size_t kQuantityDigitsReceipt = 7;
constexpr int kQuantityDigitsRecord = 15;
constexpr int kMaxDiscountPercent = 99;

Status ReceiptFull()
{
    return Status::Failure("The receipt is full (" + std::to_string(Receipt::kLineTableSize) +
                               " lines); cash out or abort the sale before booking more.",
                           {msg::kReceiptFull, {std::to_string(Receipt::kLineTableSize)}});
}

Status AmountTooLarge()
{
    return Status::Failure("An amount of this line would exceed " + AmountLimitText() +
                               ", the most a sale can carry (15 digits of cents).",
                           {msg::kLineAmountTooLarge, {AmountLimitText()}});
}

} // namespace

Register::Register(ItemEncoder& encoder, const LangTable& lang) : m_encoder(encoder), m_lang(lang)
{
    // The encoder's item list and the containers describe the same sale, so they start empty
    // together here, as they do in ResetAccumulators.
    m_containers.Reset(m_rates);
    m_encoder.Reset();
}

std::string Register::ReceiptQuantityText(double quantity) const
{
    return FormatGeneral(quantity, static_cast<int>(kQuantityDigitsReceipt), m_decimalSeparator);
}

Status Register::CheckLine(const TProd& prod, double amountQuantity, const ItemData& item,
                           const ContainerAccumulators& containers) const
{
    if (const Status name = CheckJournalText(prod.name, "The name"); !name)
        return name;
    if (const Status unit = CheckJournalText(prod.unit, "The unit"); !unit)
        return unit;
    // The item's amounts were computed before this check, and one beyond 64 bits is merely absent
    // there. This refusal has to come before the encoder could take it for a line without that
    // amount.
    if (!prod.AmountsFit(amountQuantity))
        return AmountTooLarge();
    return m_encoder.CheckItem(item, containers);
}

Status Register::BookLine(std::unique_ptr<TProd> prod)
{
    if (!prod)
        return {};
    const double q = prod->quantity;
    // A quantity other than 1 takes two lines, the name with the record and below it the
    // calculation, marked as a continuation.
    const std::size_t newLines = q != 1.0 ? 2 : 1;
    // A closed receipt starts again from its header line, with empty containers.
    const std::size_t linesBefore = m_receiptClosed ? 1 : m_receipt.LineCount();
    if (linesBefore + newLines > Receipt::kLineTableSize)
        return ReceiptFull();
    // Nothing reaches the receipt that the record, the sum and the request cannot carry.
    const ItemData item = MakeItem(*prod, q, q);
    // For a closed receipt the check runs against empty containers, as they will be after the
    // reset. The reset itself waits until the line has passed, so a line refused here leaves the
    // old receipt on display.
    ContainerAccumulators fresh;
    if (m_receiptClosed)
        fresh.Reset(m_rates);
    if (const Status fits = CheckLine(*prod, q, item, m_receiptClosed ? fresh : m_containers); !fits)
        return fits;

    if (m_receiptClosed) {
        m_receiptClosed = false;
        m_controls.abortEnabled = true;
        m_controls.sumEnabled = true;
        // Must come before EncodeItem: it empties the containers and the item list, and would wipe
        // out the new item if it ran later.
        ResetReceipt();
    }
    // The record first: the receipt shows no line the sale does not carry.
    if (const Status encoded = m_encoder.EncodeItem(item, m_containers); !encoded)
        return encoded;
    m_controls.cashEnabled = false;
    m_controls.sumEnabled = true;

    // The record keeps its address when its owner moves into the line table, so this pointer stays
    // good for m_lastBooked. What the text needs is read from prod before that move.
    const TProd* record = prod.get();
    const std::string letters = prod->VatLetters();
    const std::int64_t unitPrice = prod->UnitPrice();
    if (q != 1.0) {
        const std::int64_t amount = RoundToCents(static_cast<long double>(unitPrice) * q).value_or(0);
        const std::string left =
            " " + ReceiptQuantityText(q) + " " + prod->unit + " x " + FormatCents(unitPrice) + " = ";
        // Built in a statement of its own: in a single call the argument that moves prod away
        // could be evaluated before the one that reads its name.
        Cp1252 nameLine = FormatReceiptLine(prod->name, "", "");
        m_receipt.AppendLine(std::move(nameLine), std::move(prod));
        m_receipt.AppendLine(FormatReceiptLine(left, letters, FormatCents(amount)), Receipt::Continuation{});
    } else {
        const std::string left = prod->unit.empty() ? prod->name : prod->name + " 1" + prod->unit;
        Cp1252 line = FormatReceiptLine(left, letters, FormatCents(unitPrice));
        m_receipt.AppendLine(std::move(line), std::move(prod));
    }
    m_lastBooked = record;

    m_quantityText = "1";
    m_controls.discountBoxVisible = true;
    m_controls.stornoVisible = true;
    return {};
}

ItemData Register::MakeItem(const TProd& prod, double quantity, double amountQuantity) const
{
    ItemData item;
    // The two quantities differ for a cancellation. Two pieces at 300 are cancelled with quantity
    // 2 and amounts from -2, so the item says 2 and carries -600. The item views the texts of
    // prod, which therefore has to outlive it.
    item.quantity = quantity;
    item.decimalSeparator = m_decimalSeparator;
    item.unit = prod.unit;
    item.name = prod.name;
    item.amounts = prod.AmountsFor(amountQuantity);
    item.exclusive = m_exclusive;
    item.voucher = prod.voucher;
    item.discountSurcharge = prod.discountSurcharge;
    return item;
}

Status Register::BookSelected(const TProd* selected)
{
    if (!selected)
        return {};
    const auto quantity = ParseDecimal(m_quantityText, m_decimalSeparator);
    if (!quantity)
        return Status::FromResult(quantity);
    // The product list keeps its own entry unchanged; the quantity goes into a copy that the
    // receipt will own.
    auto prod = selected->Clone();
    prod->quantity = *quantity;
    return BookLine(std::move(prod));
}

std::optional<std::size_t> Register::StornoTarget(std::size_t caretLine) const
{
    // Only an open sale can be cancelled into; a closed receipt may already be signed.
    if (m_receiptClosed || m_receipt.LineCount() == 0)
        return std::nullopt;
    std::size_t line = caretLine >= m_receipt.LineCount() ? m_receipt.LineCount() - 1 : caretLine;
    while (line > 0) {
        const auto& object = m_receipt.ObjectAt(line);
        if (std::holds_alternative<Receipt::Continuation>(object)) {
            --line;
            continue;
        }
        if (const auto* owned = std::get_if<std::unique_ptr<TProd>>(&object); owned && *owned)
            return line;
        break;
    }
    return std::nullopt;
}

Status Register::StornoLine(std::size_t caretLine)
{
    const auto target = StornoTarget(caretLine);
    if (!target)
        return {};
    // The receipt still owns this record. It stays valid while lines are appended below, because
    // the line table does not grow.
    const TProd* record = std::get<std::unique_ptr<TProd>>(m_receipt.ObjectAt(*target)).get();

    const double q = record->quantity;
    if (!m_receipt.FitsTable(q != 1.0 ? 2 : 1))
        return ReceiptFull();
    const ItemData item = MakeItem(*record, q, -q);
    if (const Status fits = CheckLine(*record, -q, item, m_containers); !fits)
        return fits;
    if (const Status encoded = m_encoder.EncodeItem(item, m_containers); !encoded)
        return encoded;

    const std::string letters = record->VatLetters();
    const std::int64_t unitPrice = record->UnitPrice();
    if (q != 1.0) {
        // Worked out from the positive quantity and negated only for printing, so the line shows
        // the quantity as booked and a negative amount.
        const std::int64_t amount = RoundToCents(static_cast<long double>(unitPrice) * q).value_or(0);
        const std::string left = " " + ReceiptQuantityText(q) + " x " + FormatCents(unitPrice) + " = ";
        // These lines get no record, so StornoTarget finds nothing on them and a cancellation
        // cannot itself be cancelled.
        m_receipt.AppendLine(FormatReceiptLine(record->name, "", ""));
        m_receipt.AppendLine(FormatReceiptLine(left, letters, FormatCents(-amount)));
    } else {
        m_receipt.AppendLine(FormatReceiptLine(record->name, letters, FormatCents(-unitPrice)));
    }
    m_controls.stornoVisible = false;
    // The sum shown no longer holds: Kassieren waits for a new Summe, as after a booking.
    m_controls.cashEnabled = false;
    m_controls.sumEnabled = true;
    return {};
}

Result<int> Register::ParseDiscountPercent(std::string_view text)
{
    // The field's mask holds two digits: 0 to 99 percent.
    const auto percent = ParseInt32(text);
    if (!percent || *percent < 0 || *percent > kMaxDiscountPercent)
        return Result<int>::Failure(
            "'" + std::string(text) + "' is no discount or surcharge percentage: a whole number from 0 to " +
                std::to_string(kMaxDiscountPercent) + ".",
            {msg::kDiscountPercent, {std::string(text)}});
    return *percent;
}

Status Register::BookDiscount(int sign, std::string_view percentText)
{
    if (!m_lastBooked)
        return {};
    const auto percent = ParseDiscountPercent(percentText);
    if (!percent)
        return Status::FromResult(percent);

    // The copy keeps the quantity and unit of the booked line, so the discount covers the whole
    // line and not a single piece.
    auto clone = m_lastBooked->Clone();
    clone->name = sign < 0 ? "Rabatt" : "Aufschlag";
    // MakeDiscount takes hundredths of a percent, positive for a discount: 10 percent gives 1000
    // with a negative sign and -1000 otherwise.
    const double a = static_cast<double>(*percent) * (sign < 0 ? 100.0 : -100.0);
    if (!clone->MakeDiscount(a))
        return AmountTooLarge();
    if (const Status booked = BookLine(std::move(clone)); !booked)
        return booked;
    // BookLine has just made the discount line the last booked one and shown the box again. Both
    // are undone, so that no discount is taken on a discount.
    m_lastBooked = nullptr;
    m_controls.discountBoxVisible = false;
    return {};
}

Result<std::unique_ptr<TProd>> ProductFromItemBox(const SpecialItemInput& input, char decimalSeparator)
{
    using R = Result<std::unique_ptr<TProd>>;
    auto prod = std::make_unique<TProd>();
    prod->name = input.name;
    prod->unit = input.unit;
    // Prices are whole cents, "1190" for 11.90. An empty field leaves its container at 0, and the
    // first unreadable one ends the attempt with its error. Slots 7 and 8 have no field and stay
    // 0.
    for (int k = 1; k <= kVatContainers; ++k) {
        const std::string& text = input.prices[static_cast<std::size_t>(k - 1)];
        if (text.empty())
            continue;
        const auto cents = ParseInt32(text);
        if (!cents)
            return R::Failure(cents.error(), cents.local());
        prod->SetPrice(k, *cents);
    }
    prod->discountSurcharge = input.discountSurcharge;
    prod->voucher = input.voucher;
    prod->thirdParty = input.thirdParty;
    prod->deliverynote = input.deliverynote;
    const auto quantity = ParseDecimal(input.quantity, decimalSeparator);
    if (!quantity)
        return R::Failure(quantity.error(), quantity.local());
    prod->quantity = *quantity;
    return prod;
}

Status Register::BookSpecialItem(SpecialItemInput& input)
{
    // A point typed as decimal sign is accepted: with a comma as separator "1.5" becomes "1,5".
    // The change is made in the caller's input and remains there even when the booking fails.
    if (const auto point = input.quantity.find('.'); point != std::string::npos)
        input.quantity[point] = m_decimalSeparator;
    auto prod = ProductFromItemBox(input, m_decimalSeparator);
    if (!prod)
        return Status::FromResult(prod);
    return BookLine(std::move(prod).value());
}

std::optional<SpecialItemInput> Register::ShowInItemBox(const TProd* prod) const
{
    if (!prod)
        return std::nullopt;
    SpecialItemInput input;
    input.name = prod->name;
    input.unit = prod->unit;
    for (int k = 1; k <= kVatContainers; ++k)
        input.prices[static_cast<std::size_t>(k - 1)] = std::to_string(prod->Price(k));
    input.discountSurcharge = prod->discountSurcharge;
    input.voucher = prod->voucher;
    input.quantity = FormatGeneral(prod->quantity, kQuantityDigitsRecord, m_decimalSeparator);
    input.thirdParty = prod->thirdParty;
    input.deliverynote = prod->deliverynote;
    return input;
}

SumOutcome Register::Summe()
{
    m_lastBooked = nullptr;
    m_controls.discountBoxVisible = false;
    m_controls.stornoVisible = false;
    if (m_receiptClosed)
        return SumOutcome::Nothing;
    // Cash is enabled only while a shown sum still holds, so a second call asks for cashing out
    // and does not print the sum again.
    if (m_controls.cashEnabled)
        return SumOutcome::CashOutWanted;
    m_receipt.AppendLine(std::string(41, '_'));
    m_receipt.AppendLine(
        FormatReceiptLine(m_lang.LangText(kTextSum), " ", FormatCents(m_containers.Total())));
    m_receipt.AppendLine(" ");
    SetSumState(true);
    return SumOutcome::SumShown;
}

void Register::Abbruch()
{
    // An abort belongs to an open sale; a closed (perhaps signed) receipt stays as it is.
    if (m_receiptClosed)
        return;
    m_receipt.AppendLine(" ");
    m_receipt.AppendLine("###" + m_lang.LangText(kTextAbort) + "###");
    // CloseSale does not touch the sums, so the aborted amounts and items have to be dropped here.
    // The text remains until the next booking.
    ResetAccumulators();
    CloseSale();
}

void Register::CloseSale()
{
    m_receiptClosed = true;
    m_lastBooked = nullptr;
    // This call enables the sum button as the opposite of cash, so the line that disables it has
    // to come after it.
    SetSumState(false);
    m_controls.abortEnabled = false;
    m_controls.sumEnabled = false;
    m_controls.discountBoxVisible = false;
    m_controls.stornoVisible = false;
}

void Register::ResetAccumulators()
{
    m_containers.Reset(m_rates);
    m_encoder.Reset();
}

void Register::ResetReceipt()
{
    m_receipt.SetColour(MemoColour::Normal);
    // The records go with the old line table; nothing may point at them afterwards.
    m_lastBooked = nullptr;
    m_receipt.Restart(std::string(13, ' ') + m_lang.LangText(kTextHeader));
    ResetAccumulators();
    ++m_receiptSerial;
    // The new receipt has only its header and nothing to add up yet; BookLine enables the sum
    // again once its line is encoded.
    m_controls.sumEnabled = false;
}

void Register::SetSumState(bool cashable)
{
    m_controls.cashEnabled = cashable;
    m_controls.sumEnabled = !cashable;
}

} // namespace kasse
