/*
 * Builds a small tool window with six rate fields and a tax mode box, and hands the result to its
 * owner by signals. ShowFor loads the fields and locks them during a sale; Ok hides the window and
 * sends the six texts with ratesAccepted. Cancel only hides, so whatever was typed stays in the
 * fields until the next ShowFor overwrites it. The tax mode does not wait for Ok: each toggle goes
 * straight out as exclusiveChanged.
 */
#include "rate_editor.h"

#include "language_tags.h"
#include "window_keys.h"
#include "window_place.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kasse {

namespace {

struct RateClass
{
    const char* name;
    int tag;
};

// The order is the link between name and rate: entry i labels m_rateEdits[i], which holds rates[i]
// in ShowFor and OkButtonClick. Moving an entry would put a rate under the wrong name.
constexpr std::array<RateClass, 6> kClasses{{
    {"Standard", 144},
    {"Ermäßigt 1", 145},
    {"Ermäßigt 2", 146},
    {"umsatzsteuerfrei", 147},
    {"Spezial 1", 148},
    {"Spezial 2", 149},
}};

// A tag of 0 leaves the label untagged, as for the row numbers.
QLabel* MakeLabel(QWidget* parent, const QString& text, int tag, TagKind kind = TagKind::Label)
{
    auto* label = new QLabel(text, parent);
    if (tag != 0)
        SetTag(label, tag, kind);
    return label;
}

// Keeps the window from jumping when the Ok button or the notice is hidden.
void KeepPlaceWhenHidden(QWidget* widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

} // namespace

TFormUStS::TFormUStS(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName("FormUStS");
    KeepOnScreenWhenShown(this);
    setWindowTitle("UStS");
    SetTag(this, 86, TagKind::Form);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    QLabel* container = MakeLabel(this, "Container", 0);
    container->setObjectName("ContainerLabel");
    QLabel* classes = MakeLabel(this, "UStS - Klassen", 143);
    classes->setObjectName("KlassenLabel");
    QLabel* heading = MakeLabel(this, "UStS", 86);
    heading->setObjectName("UStSLabel");
    grid->addWidget(container, 0, 0);
    grid->addWidget(classes, 0, 1);
    grid->addWidget(heading, 0, 2);

    // Grid row 0 holds the headings, so array index 0 goes to grid row 1 and its field is named
    // "USS1".
    for (int row = 0; row < 6; ++row) {
        const auto index = static_cast<std::size_t>(row);
        const QString number = QString::number(row + 1);
        QLabel* numberLabel = MakeLabel(this, number, 0);
        numberLabel->setObjectName("ContainerLabel" + number);
        numberLabel->setAlignment(Qt::AlignCenter);
        QLabel* className = MakeLabel(this, QString::fromUtf8(kClasses[index].name), kClasses[index].tag);
        className->setObjectName("KlasseLabel" + number);

        auto* edit = new QLineEdit(this);
        edit->setObjectName("USS" + number);
        // Four required digits, as the rates are stored.
        edit->setInputMask("9999");
        edit->setMaxLength(4);
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance("00000") + 12);
        m_rateEdits[index] = edit;

        grid->addWidget(numberLabel, row + 1, 0);
        grid->addWidget(className, row + 1, 1);
        grid->addWidget(edit, row + 1, 2);
    }

    m_exSteuerBox = new QCheckBox("exklusive Steuer", this);
    m_exSteuerBox->setObjectName("exSteuerBox");
    m_exSteuerBox->setToolTip("150");
    SetTag(m_exSteuerBox, 150, TagKind::CheckBox);
    // toggled also fires when code changes the box, so SetExclusive with a new value emits
    // exclusiveChanged too; setting the value it already has emits nothing.
    connect(m_exSteuerBox, &QCheckBox::toggled, this, &TFormUStS::exclusiveChanged);

    m_notice =
        MakeLabel(this, "Änderung während eines Kassiervorgangs nicht möglich", 142, TagKind::StaticText);
    m_notice->setObjectName("StaticText1");
    m_notice->setWordWrap(true);
    m_notice->hide();
    KeepPlaceWhenHidden(m_notice);

    m_okButton = new QPushButton("Ok", this);
    m_okButton->setObjectName("OkButton");
    KeepPlaceWhenHidden(m_okButton);
    connect(m_okButton, &QPushButton::clicked, this, &TFormUStS::OkButtonClick);

    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("Button2");
    connect(cancel, &QPushButton::clicked, this, &QWidget::hide);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_exSteuerBox);
    layout->addWidget(m_notice);
    layout->addLayout(buttons);
    // The window always takes the layout's own size and cannot be resized by hand, which is why
    // hidden widgets must keep their room.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Return takes the rates (Ok), Escape leaves them (Cancel).
    InstallDialogKeys(this, m_okButton);
}

void TFormUStS::ShowFor(const VatRateTexts& rates, bool saleOpen)
{
    // The tax mode is only locked or unlocked here; its value comes from SetExclusive or the
    // operator.
    for (std::size_t i = 0; i < rates.size(); ++i) {
        m_rateEdits[i]->setText(rates[i]);
        m_rateEdits[i]->setEnabled(!saleOpen);
    }
    m_exSteuerBox->setEnabled(!saleOpen);
    m_okButton->setVisible(!saleOpen);
    m_notice->setVisible(saleOpen);
    show();
    raise();
    activateWindow();
}

bool TFormUStS::Exclusive() const
{
    return m_exSteuerBox->isChecked();
}

void TFormUStS::SetExclusive(bool exclusive)
{
    m_exSteuerBox->setChecked(exclusive);
}

void TFormUStS::OkButtonClick()
{
    // The window is gone before the slots of ratesAccepted run, so anything they show does not
    // compete with it. Hiding leaves the field texts intact, so they can still be read below.
    hide();
    VatRateTexts rates;
    for (std::size_t i = 0; i < rates.size(); ++i)
        rates[i] = m_rateEdits[i]->text();
    emit ratesAccepted(rates);
}

} // namespace kasse
