/*
 * Lets the operator set four options and edit a module command before it is sent. WaitForEdit
 * makes this a blocking call: it loads the command and runs nested event loops until m_sendState
 * leaves kWaiting. Send and closing the window end the wait only by changing that state, which the
 * loop tests between slices. A change to a box goes out as optionsChanged, and callers read the
 * boxes through the getters.
 */
#include "debug_window.h"

#include "fonts.h"
#include "language_tags.h"
#include "qt_text.h"
#include "window_keys.h"
#include "window_place.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kasse {

namespace {

constexpr int kWaitSliceMs = 200;
constexpr int kIndent = 20;

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QString& caption, int tag)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    SetTag(box, tag, TagKind::CheckBox);
    return box;
}

} // namespace

TDebugForm::TDebugForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("DebugForm"));
    KeepOnScreenWhenShown(this);
    setWindowTitle(QStringLiteral("Debug"));
    setAttribute(Qt::WA_QuitOnClose, false);

    m_checkHash = MakeCheckBox(this, "CheckHash", QStringLiteral("Hashen auf ZEM"), 400);
    m_checkVer = MakeCheckBox(this, "CheckVer", QStringLiteral("Verifikation auf ZEM"), 401);
    m_checkManVer = MakeCheckBox(this, "CheckManVer", QStringLiteral("Datensatzmanipulation"), 402);
    m_checkTrans = MakeCheckBox(this, "CheckTrans", QStringLiteral("Transaktionsmanipulation"), 403);

    m_sendMemo = new QPlainTextEdit(this);
    m_sendMemo->setObjectName(QStringLiteral("SendMemo"));
    m_sendMemo->setFont(CourierNewFont());

    m_send = new QPushButton(QStringLiteral("Send"), this);
    m_send->setObjectName(QStringLiteral("Button1"));
    SetTag(m_send, 404, TagKind::Button);

    auto* manVerRow = new QHBoxLayout;
    manVerRow->addSpacing(kIndent);
    manVerRow->addWidget(m_checkManVer);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(m_send);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_checkHash);
    layout->addWidget(m_checkVer);
    layout->addLayout(manVerRow);
    layout->addWidget(m_checkTrans);
    layout->addWidget(m_sendMemo, 1);
    layout->addLayout(buttonRow);
    resize(480, 320);

    for (QCheckBox* box : {m_checkHash, m_checkVer, m_checkManVer, m_checkTrans})
        connect(box, &QCheckBox::toggled, this, &TDebugForm::optionsChanged);
    // `clicked` comes only from an enabled box, as the operator's click does.
    for (QCheckBox* box : {m_checkManVer, m_checkTrans})
        connect(box, &QCheckBox::clicked, this, [this] { m_sendState = kWaiting; });
    connect(m_send, &QPushButton::clicked, this, [this] { m_sendState = kSent; });
    InstallDialogKeys(this);
}

bool TDebugForm::HashOnModule() const
{
    return m_checkHash->isChecked();
}

bool TDebugForm::VerifyOnModule() const
{
    return m_checkVer->isChecked();
}

bool TDebugForm::EditTransaction() const
{
    return m_checkTrans->isChecked();
}

bool TDebugForm::EditVerify() const
{
    return m_checkManVer->isChecked();
}

void TDebugForm::SetVerifyOnModule(bool on)
{
    m_checkVer->setChecked(on);
}

void TDebugForm::OfferForEdit(const QString& text)
{
    raise();
    activateWindow();
    m_sendMemo->setPlainText(text);
    // Clears a kSent or kClosed left by the previous command; with either still set, the loop in
    // WaitForEdit would not run at all.
    m_sendState = kWaiting;
}

QString TDebugForm::EditedText() const
{
    return m_sendMemo->toPlainText();
}

std::optional<std::string> TDebugForm::WaitForEdit(const std::string& command)
{
    show();
    OfferForEdit(FromCp1252(command));
    m_waiting = true;
    while (m_sendState > 0) {
        // The timer quits each slice with 0 after 200 ms, so Send pressed 50 ms into a slice is
        // noticed about 150 ms later.
        QEventLoop loop;
        QTimer::singleShot(kWaitSliceMs, &loop, &QEventLoop::quit);
        // A loop refused because the application is quitting ends the wait too.
        if (loop.exec() != 0)
            EndByClose();
    }
    m_waiting = false;
    if (m_sendState != kSent)
        return std::nullopt;
    return ToCp1252(EditedText());
}

void TDebugForm::AbortWait()
{
    // Outside a wait, or once Send is pressed, the ticks stay as they are.
    if (m_waiting && m_sendState > 0)
        EndByClose();
}

void TDebugForm::HideAfterVerify()
{
    // hide() raises no close event, so the ticks and the send state survive, unlike in EndByClose.
    hide();
}

void TDebugForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    // Comes before the signal, so receivers of closedByUser already find kClosed and both
    // manipulation boxes clear.
    EndByClose();
    emit closedByUser();
}

void TDebugForm::EndByClose()
{
    m_sendState = kClosed;
    hide();
    // The next sale must not stop for editing again.
    m_checkTrans->setChecked(false);
    // Unticking from code emits toggled but not clicked, so optionsChanged goes out while
    // m_sendState stays kClosed. Were the constructor's handler tied to toggled, it would set
    // kWaiting again and the wait would go on.
    m_checkManVer->setChecked(false);
}

} // namespace kasse
