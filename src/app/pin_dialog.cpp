#include "pin_dialog.h"

#include "core/text_codec.h"
#include "language_tags.h"
#include "qt_text.h"
#include "window_place.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace kasse {

namespace {

// Wide enough that the title bar shows "PIN" beside the window manager's buttons.
constexpr QSize kClientSize{220, 102};
// Room between the start window and the dialog under it.
constexpr int kBelowGap = 8;
constexpr int kFramesKnownMs = 150;
// Room for the module's refusal, which may run to a few lines.
constexpr int kNoticeWidth = 260;

bool IsEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

TPINForm::TPINForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName("PINForm");
    KeepOnScreenWhenShown(this);
    setWindowTitle("PIN");

    m_label = new QLabel("Transport PIN", this);
    m_label->setObjectName("Label1");
    SetTag(m_label, 120, TagKind::Label);

    m_pinEdit = new QLineEdit(this);
    m_pinEdit->setObjectName("PINEdit");
    // Six required digits; text() leaves out the places not typed yet.
    m_pinEdit->setInputMask("999999");
    m_pinEdit->setMaxLength(6);
    m_pinEdit->installEventFilter(this);

    m_notice = new QLabel(this);
    m_notice->setObjectName("PINNotice");
    m_notice->setWordWrap(true);
    QPalette red = m_notice->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_notice->setPalette(red);
    m_notice->hide();

    m_pinButton = new QPushButton("OK", this);
    m_pinButton->setObjectName("PINButton");
    // Enter belongs to the field (it keeps the dialog open on failure), so no button
    // may take it as the dialog's default.
    m_pinButton->setAutoDefault(false);
    m_pinButton->setDefault(false);
    connect(m_pinButton, &QPushButton::clicked, this, [this] { PINButtonClick(ConfirmedBy::Button); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_pinEdit);
    layout->addWidget(m_notice);
    layout->addWidget(m_pinButton, 0, Qt::AlignHCenter);
    FitToContents();
}

void TPINForm::SetActivate(Activate activate)
{
    m_activate = std::move(activate);
}

void TPINForm::Reset()
{
    m_blocked = false;
    m_pinEdit->setEnabled(true);
    m_pinEdit->clear();
    m_notice->clear();
    m_notice->hide();
    FitToContents();
    m_pinEdit->setFocus();
}

bool TPINForm::eventFilter(QObject* watched, QEvent* event)
{
    // Keys count when pressed: the release of the Enter that closed a message box lands
    // in the field afterwards and must not send the PIN again.
    if (watched == m_pinEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            reject();
            return true;
        }
        if (IsEnter(key->key())) {
            // A held key repeats; one PIN is one try.
            if (!key->isAutoRepeat())
                PINButtonClick(ConfirmedBy::Enter);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TPINForm::keyPressEvent(QKeyEvent* event)
{
    // Outside the field Enter sends nothing; once the module is blocked it closes.
    if (IsEnter(event->key())) {
        if (m_blocked && !event->isAutoRepeat())
            reject();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TPINForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Place();
    // The frames the window manager gives both windows are known only once they show.
    QTimer::singleShot(kFramesKnownMs, this, [this] {
        if (isVisible())
            Place();
    });
    if (m_pinEdit->isEnabled())
        m_pinEdit->setFocus();
}

void TPINForm::Place()
{
    const QScreen* shown = screen();
    if (!shown)
        return;
    const QRect area = shown->availableGeometry();
    // Under the start window, whose heading stays readable, else in the screen's middle.
    QRect wanted(area.center() - rect().center(), frameGeometry().size());
    if (m_under && m_under->isVisible()) {
        const QRect start = m_under->frameGeometry();
        wanted.moveTopLeft(
            {start.x() + start.width() / 2 - wanted.width() / 2, start.bottom() + 1 + kBelowGap});
    }
    move(Inside(wanted, area));
}

void TPINForm::PINButtonClick(ConfirmedBy how)
{
    if (m_blocked) {
        reject();
        return;
    }
    const PinAnswer answer = m_activate ? m_activate(ToCp1252(m_pinEdit->text())) : PinAnswer{};
    if (answer.activated) {
        if (!answer.screenMessage.empty())
            QMessageBox::warning(this, windowTitle(), QString::fromStdString(answer.screenMessage));
        accept();
        return;
    }
    ShowRefusal(answer);
    if (how == ConfirmedBy::Enter && !m_blocked) {
        // Leave the digits selected so the operator can type the PIN again.
        m_pinEdit->selectAll();
        m_pinEdit->setFocus();
    } else if (how == ConfirmedBy::Button) {
        reject();
    }
}

void TPINForm::ShowRefusal(const PinAnswer& answer)
{
    m_blocked = answer.blocked;
    m_notice->setText(QString::fromStdString(answer.screenMessage.empty() ? MessageToUtf8(answer.message)
                                                                          : answer.screenMessage));
    m_notice->setVisible(!answer.message.empty());
    if (m_blocked) {
        m_pinEdit->setEnabled(false);
        m_pinButton->setFocus();
    }
    FitToContents();
    if (isVisible())
        Place();
}

void TPINForm::FitToContents()
{
    // A hidden notice takes no room in the layout.
    if (!m_notice->isHidden()) {
        m_notice->setFixedWidth(kNoticeWidth);
        m_notice->setFixedHeight(m_notice->heightForWidth(kNoticeWidth));
    }
    layout()->activate();
    // The field is narrower than its usual width; the window keeps its drawn size.
    setFixedSize(layout()->minimumSize().expandedTo(kClientSize));
}

} // namespace kasse
