#include "pin_dialog.h"

#include "qt_text.h"
#include "tags.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace kasse {

namespace {

constexpr QSize kClientSize{124, 102};

} // namespace

TPINForm::TPINForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName("PINForm");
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
    layout->addWidget(m_pinButton, 0, Qt::AlignHCenter);
    // The field is narrower than its usual width; the window keeps its drawn size.
    setFixedSize(layout->minimumSize().expandedTo(kClientSize));
}

void TPINForm::SetActivate(Activate activate)
{
    m_activate = std::move(activate);
}

void TPINForm::Reset()
{
    m_pinEdit->clear();
    m_pinEdit->setFocus();
}

bool TPINForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pinEdit && event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat()) {
            switch (key->key()) {
            case Qt::Key_Escape:
                reject();
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                PINButtonClick(ConfirmedBy::Enter);
                return true;
            default:
                break;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TPINForm::keyPressEvent(QKeyEvent* event)
{
    // The dialog acts on the release of Enter and Esc in the field; the press must not
    // close it first.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TPINForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (const QScreen* shown = screen())
        move(shown->availableGeometry().center() - rect().center());
    m_pinEdit->setFocus();
}

void TPINForm::PINButtonClick(ConfirmedBy how)
{
    const bool activated = m_activate && m_activate(ToCp1252(m_pinEdit->text()));
    if (activated) {
        accept();
    } else if (how == ConfirmedBy::Enter) {
        // Leave the digits selected so the operator can type the PIN again.
        m_pinEdit->selectAll();
        m_pinEdit->setFocus();
    } else {
        reject();
    }
}

} // namespace kasse
