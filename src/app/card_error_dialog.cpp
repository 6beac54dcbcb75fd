/*
 * Shows a fixed error notice, with an optional reason beneath it, in a dialog the user cannot
 * resize. The constructor and SetReason both finish with FitSize, so the window matches its
 * current text. Each showing then centres it on its screen.
 */
#include "card_error_dialog.h"

#include "language_tags.h"
#include "window_place.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace kasse {

namespace {

// The smallest size of the window; FitSize goes beyond it when the layout needs more.
constexpr QSize kClientSize{353, 145};
constexpr int kReasonWidth = 420;

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int tag)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    SetTag(label, tag, TagKind::Label);
    return label;
}

} // namespace

TCardErrForm::TCardErrForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName("CardErrForm");
    KeepOnScreenWhenShown(this);
    setWindowTitle("Card Error");

    QLabel* errType = MakeLabel(this, "ErrTypeLabel", "Fehler in der Kartenkommunikation!", 130);
    // A label does not paint its Window colour by itself, so the red would stay invisible without
    // this.
    errType->setAutoFillBackground(true);
    QPalette red = errType->palette();
    red.setColor(QPalette::Window, Qt::red);
    errType->setPalette(red);
    QFont bold = errType->font();
    bold.setBold(true);
    errType->setFont(bold);
    // Measured after the bold font is set, so the doubled height fits the bold text.
    errType->setMinimumHeight(2 * errType->sizeHint().height());

    QLabel* check = MakeLabel(this, "Label2", "Überprüfen sie das ZEM", 131);
    QLabel* ending = MakeLabel(this, "Label3", "Die Anwendung wird beendet.", 132);

    m_reason = new QLabel(this);
    m_reason->setObjectName("CardErrReason");
    m_reason->setWordWrap(true);
    m_reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_reason->hide();

    auto* close = new QPushButton("Close", this);
    close->setObjectName("Button1");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(errType);
    layout->addWidget(check);
    layout->addWidget(ending);
    layout->addWidget(m_reason);
    layout->addStretch();
    layout->addWidget(close, 0, Qt::AlignHCenter);
    FitSize();
}

void TCardErrForm::SetReason(const QString& reason)
{
    m_reason->setText(reason);
    m_reason->setVisible(!reason.isEmpty());
    if (!reason.isEmpty())
        m_reason->setFixedWidth(kReasonWidth);
    FitSize();
}

// Uses isHidden, not isVisible: before the dialog is shown every child counts as not visible, and
// the reason's height would be skipped.
void TCardErrForm::FitSize()
{
    // A hidden reason takes no room.
    if (!m_reason->isHidden())
        m_reason->setFixedHeight(m_reason->heightForWidth(kReasonWidth));
    // Recalculates the layout first, so that the hint includes a reason just changed. A hint of
    // 300 by 160 gives a window of 353 by 160.
    layout()->activate();
    setFixedSize(layout()->sizeHint().expandedTo(kClientSize));
}

void TCardErrForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // rect() is relative to the window, so its centre is the offset to take off. On a free area of
    // 1920 by 1080 at the origin, a 353 by 145 window moves to 783, 467.
    if (const QScreen* shown = screen())
        move(shown->availableGeometry().center() - rect().center());
}

} // namespace kasse
