/*
 * Builds the form for a free booking line and carries its contents to and from SpecialItemInput.
 * Nothing is booked here: buttons and keys end in calls to BookingCommands. Input and Show pass
 * the texts as CP1252, while the rates stay QStrings held in labels. The constructor makes this
 * object the event filter of the quantity and price fields, and eventFilter hands their key
 * presses to QuantityKey or PriceKey. Those return true to swallow a key and false to let the
 * field have it.
 */
#include "booking_line_panel.h"

#include "booking_commands.h"
#include "core/text_codec.h"
#include "language_tags.h"
#include "panel_widgets.h"
#include "qt_text.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace kasse {

namespace {

// Spans x 4 to 184 and y 4 to 523 on the surface. Positions further down are relative to the box,
// whose lowest button ends at 482, so a new row has little room left.
constexpr QRect kItemBoxBounds{4, 4, 180, 519};

} // namespace

// The widgets belong to surface through their Qt parents, but the panel belongs to owner, so the
// raw pointers hold only while surface lives. The commands are kept by reference and must outlive
// the panel.
BookingLinePanel::BookingLinePanel(QWidget* surface, BookingCommands& commands, QObject* owner)
    : QObject(owner), m_commands(commands)
{
    m_box = new QGroupBox(QStringLiteral("Buchungsposition"), surface);
    m_box->setObjectName(QStringLiteral("ItemBox"));
    SetTag(m_box, 79, TagKind::GroupBox);
    m_box->setGeometry(kItemBoxBounds);
    // Starts hidden; showing it is left to whoever uses Box().
    m_box->hide();
    QWidget* box = m_box;

    // The two captions keep a gap between them ("Menge/Anzahl" ran into "Mengeneinheit").
    SetTag(MakeLabel(box, "SpezMengeLabel", QStringLiteral("Menge/Anzahl"), {8, 20, 78, 16}), 80,
           TagKind::Label);
    m_spezMenge = MakeEdit(box, "SpezMenge", QStringLiteral("1"), {8, 36, 70, 21});
    SetTag(MakeLabel(box, "SpezEinheitLabel", QStringLiteral("Mengeneinheit"), {92, 20, 80, 16}), 81,
           TagKind::Label);
    m_spezEinheit = MakeEdit(box, "SpezEinheit", QString(), {92, 36, 80, 21});
    SetTag(m_spezEinheit, 220, TagKind::Edit);
    SetTag(MakeLabel(box, "SpezBezLabel", QStringLiteral("Handelsübliche Bezeichnung"), {8, 62, 166, 16}), 82,
           TagKind::Label);
    m_spezBez = MakeEdit(box, "SpezBez", QString(), {8, 78, 164, 21});
    m_spezRabatt = MakeCheck(box, "SpezRabattBox", QStringLiteral("Rabatt /Aufschlag"), {8, 106, 164, 20});
    SetTag(m_spezRabatt, 83, TagKind::CheckBox);
    m_spezGut = MakeCheck(box, "SpezGutBox", QStringLiteral("Gutschein"), {8, 128, 164, 20});
    SetTag(m_spezGut, 84, TagKind::CheckBox);

    // Rows inside are placed relative to this panel. It ends at y 352 in the box, just above the
    // check box at 360.
    auto* containers = new QWidget(box);
    containers->setObjectName(QStringLiteral("ContainerPanel"));
    containers->setGeometry(6, 156, 168, 196);
    SetBackground(containers, kButtonPanelColour);
    SetTag(MakeLabel(containers, "PreiseLabel", QStringLiteral("Preise(Cent)"), {22, 4, 82, 16}), 85,
           TagKind::Label);
    SetTag(MakeLabel(containers, "UStSLabel", QStringLiteral("UStS"), {112, 4, 52, 16}), 86, TagKind::Label);
    // Rows are 28 pixels apart: row 0 starts at y 24, row 5 at 164 and ends at 186, inside the
    // panel's 196. Object names count from 1, the arrays from 0, so Pr1 is m_prices[0].
    for (int i = 0; i < 6; ++i) {
        const int top = 24 + i * 28;
        auto* number = MakeLabel(containers, "", QString::number(i + 1), {4, top + 3, 14, 16});
        number->setObjectName(QStringLiteral("RowLabel%1").arg(i + 1));
        auto* price = MakeEdit(containers, "", QString(), {22, top, 82, 22});
        price->setObjectName(QStringLiteral("Pr%1").arg(i + 1));
        price->setAlignment(Qt::AlignRight);
        // The price fields take tags 221 to 226, following the unit field's 220.
        SetTag(price, 221 + i, TagKind::Edit);
        price->installEventFilter(this);
        m_prices[static_cast<std::size_t>(i)] = price;
        auto* rate = MakeLabel(containers, "", QString(), {112, top, 52, 22});
        rate->setObjectName(QStringLiteral("USS%1").arg(i + 1));
        rate->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        rate->setAlignment(Qt::AlignCenter);
        // The rate labels share one tag, unlike the prices beside them.
        SetTag(rate, 200, TagKind::Panel);
        m_rates[static_cast<std::size_t>(i)] = rate;
    }

    m_agBox = MakeCheck(box, "AgBox", QStringLiteral("Agentur"), {8, 360, 164, 20});
    SetTag(m_agBox, 87, TagKind::CheckBox);
    m_liefBox = MakeCheck(box, "LiefBox", QStringLiteral("Lieferschein"), {8, 382, 164, 20});
    SetTag(m_liefBox, 88, TagKind::CheckBox);
    auto* add = MakeButton(box, "SpezAddButton", QStringLiteral("Hinzufügen"), {8, 414, 164, 30});
    SetTag(add, 89, TagKind::Button);
    // With this as the context object the connection ends with the panel, even if the button lives
    // on under surface.
    connect(add, &QPushButton::clicked, this, [this] { m_commands.BookSpecialItem(); });
    auto* toList =
        MakeButton(box, "sButton1", QStringLiteral("In Produktliste eintragen ->"), {8, 452, 164, 30});
    SetTag(toList, 133, TagKind::Button);
    connect(toList, &QPushButton::clicked, this, [this] { m_commands.AddProductFromItemBox(); });

    // Without the filter, "+", Return and Escape in the quantity field would not run their
    // commands.
    m_spezMenge->installEventFilter(this);
}

SpecialItemInput BookingLinePanel::Input() const
{
    // The texts go out unparsed: an empty price stays an empty string, and a quantity of just "-"
    // is passed on as it stands.
    SpecialItemInput input;
    input.quantity = ToCp1252(m_spezMenge->text());
    input.unit = ToCp1252(m_spezEinheit->text());
    input.name = ToCp1252(m_spezBez->text());
    for (std::size_t i = 0; i < m_prices.size(); ++i)
        input.prices[i] = ToCp1252(m_prices[i]->text());
    input.discountSurcharge = m_spezRabatt->isChecked();
    input.voucher = m_spezGut->isChecked();
    input.thirdParty = m_agBox->isChecked();
    input.deliverynote = m_liefBox->isChecked();
    return input;
}

// Sets the same fields that Input reads and leaves the rate labels alone. setText sends no key
// presses, so the rules of QuantityKey and PriceKey do not apply to these texts.
void BookingLinePanel::Show(const SpecialItemInput& input)
{
    m_spezBez->setText(FromCp1252(input.name));
    m_spezEinheit->setText(FromCp1252(input.unit));
    for (std::size_t i = 0; i < m_prices.size(); ++i)
        m_prices[i]->setText(FromCp1252(input.prices[i]));
    m_spezRabatt->setChecked(input.discountSurcharge);
    m_spezGut->setChecked(input.voucher);
    m_spezMenge->setText(FromCp1252(input.quantity));
    m_agBox->setChecked(input.thirdParty);
    m_liefBox->setChecked(input.deliverynote);
}

void BookingLinePanel::SetQuantity(const QString& text)
{
    m_spezMenge->setText(text);
}

// Entry i is the rate of the price in m_prices[i]; the two arrays must keep the same order.
std::array<QString, 6> BookingLinePanel::RateTexts() const
{
    std::array<QString, 6> texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = m_rates[i]->text();
    return texts;
}

void BookingLinePanel::SetRateText(std::size_t index, const QString& text)
{
    // An index of 6 or more throws std::out_of_range instead of writing past the array.
    m_rates.at(index)->setText(text);
}

void BookingLinePanel::SetColours()
{
    SetBackground(m_box, kPaleYellow);
}

bool BookingLinePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == m_spezMenge)
            return QuantityKey(key);
        // The quantity field is handled above, so a match here is one of the price fields. Other
        // objects and events go to the base class.
        if (std::find(m_prices.begin(), m_prices.end(), watched) != m_prices.end())
            return PriceKey(key);
    }
    return QObject::eventFilter(watched, event);
}

bool BookingLinePanel::QuantityKey(QKeyEvent* event)
{
    // Must come first, so that keys which move the focus are not swallowed by the rules below.
    if (IsFocusKey(event))
        return false;
    const int key = event->key();
    const QChar c = TypedChar(event);
    // Swallowed after booking, so the plus sign does not land in the field.
    if (c == QLatin1Char('+')) {
        m_commands.BookLine();
        return true;
    }
    // Key_Return is the main key and Key_Enter the one on the keypad; both ask for the sum.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        m_commands.Summe();
        return true;
    }
    if (key == Qt::Key_Escape) {
        m_commands.Abbruch();
        return true;
    }
    // True only when a comma is already there: "1" may become "1,", but a second comma in "1,5" is
    // dropped.
    if (c == QLatin1Char(',')) {
        return m_spezMenge->text().contains(QLatin1Char(','));
    }
    if (c == QLatin1Char('-')) {
        // Replaces the whole text, which keeps the sign in front: "12" becomes "-", and a
        // following 3 makes "-3".
        m_spezMenge->setText(QStringLiteral("-"));
        return true;
    }
    if (IsAsciiDigit(c) || key == Qt::Key_Backspace)
        return false;
    // Other typed characters are dropped, while a key that gives no character goes on to the
    // field.
    return !c.isNull();
}

// Stricter than QuantityKey: a comma is swallowed, since prices are entered in whole cents. Return
// and Escape have no command here, and a minus is inserted at the cursor without clearing the
// text.
bool BookingLinePanel::PriceKey(QKeyEvent* event)
{
    if (IsFocusKey(event))
        return false;
    const int key = event->key();
    const QChar c = TypedChar(event);
    if (c == QLatin1Char('+')) {
        // In a price field "+" books the special item, whereas in the quantity field it books the
        // line.
        m_commands.BookSpecialItem();
        return true;
    }
    if (IsAsciiDigit(c) || c == QLatin1Char('-') || key == Qt::Key_Backspace)
        return false;
    return !c.isNull();
}

} // namespace kasse
