/*
 * Runs a batch of automatic sales against the main window, with the limits typed into this form.
 * Start works synchronously: it marks the run, tells the MassTarget, and Run hands a Steps object
 * to RunMassSales, which returns only when the run is over. Steps turns each request into a field
 * read or a MassTarget command and lets the message loop turn in Pause, which is how Stop, Cancel
 * and the progress timer get a chance to act. Since those turns may also destroy the form, a flag
 * on Start's stack, reached through m_alive, outlives it and is checked before members are touched
 * again.
 */
#include "mass_window.h"

#include "core/message_texts.h"
#include "language_tags.h"
#include "qt_text.h"
#include "session/mass_run.h"
#include "window_keys.h"
#include "window_place.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kasse {

namespace {

// Milliseconds between updates of the progress bar; the run itself only stores its count in
// m_done.
constexpr int kProgressMs = 250;

QLineEdit* MakeNumberEdit(QWidget* parent, const char* name, const QString& value)
{
    auto* edit = new QLineEdit(value, parent);
    edit->setObjectName(name);
    edit->setFixedWidth(70);
    edit->setAlignment(Qt::AlignRight);
    return edit;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int tag)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    SetTag(label, tag, TagKind::Label);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

} // namespace

TMassTransForm::TMassTransForm(MassTarget& target, Random random, QWidget* parent) : TMassTransForm(parent)
{
    SetTarget(target, std::move(random));
}

// m_alive is set only while Start is on the stack. Clearing the flag it points to tells Start and
// Steps that the form's members are gone.
TMassTransForm::~TMassTransForm()
{
    if (m_alive)
        *m_alive = false;
}

// Keeps a pointer to the target, so the target must outlive every run. Until a target and a random
// source are both set, Start does nothing.
void TMassTransForm::SetTarget(MassTarget& target, Random random)
{
    m_target = &target;
    m_random = std::move(random);
}

TMassTransForm::TMassTransForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName("MassTransForm");
    KeepOnScreenWhenShown(this);
    setWindowTitle("Mass-Transactions");

    m_kTrBuchEdit = MakeNumberEdit(this, "kTrBuchEdit", "100");
    m_kTrEdit = MakeNumberEdit(this, "kTrEdit", "1000");
    m_kStornoEdit = MakeNumberEdit(this, "kStornoEdit", "300");
    m_sStk = MakeNumberEdit(this, "sStk", "5");

    m_sCheckBed = new QCheckBox("Bediener wechseln", this);
    m_sCheckBed->setObjectName("sCheckBed");
    m_sCheckBed->setChecked(true);
    SetTag(m_sCheckBed, 354, TagKind::CheckBox);

    m_progr = new QProgressBar(this);
    m_progr->setObjectName("Progr");
    m_progr->setFixedSize(328, 30);
    m_progr->setValue(0);

    m_maStart = MakeButton(this, "maStart", "Start");
    m_maStopp = MakeButton(this, "maStopp", "Stop");
    m_maStopp->setEnabled(false);
    m_maCancel = MakeButton(this, "maCancel", "Cancel");
    connect(m_maStart, &QPushButton::clicked, this, &TMassTransForm::Start);
    connect(m_maStopp, &QPushButton::clicked, this, &TMassTransForm::Stop);
    // Hiding stops the run (hideEvent).
    connect(m_maCancel, &QPushButton::clicked, this, &QWidget::hide);

    m_kTrBuchLabel =
        MakeLabel(this, "kTrBuchLabel", "max. Anzahl der Buchungspositionen pro Transaktion ", 350);
    m_kTrLabel = MakeLabel(this, "kTrLabel", "Anzahl der Transaktionen", 351);
    m_kStornoLabel = MakeLabel(this, "kStornoLabel", "Stornowahrscheinlichkeit", 352);
    m_sStkLabel = MakeLabel(this, "sStkLabel", "max. Stk", 353);

    auto* numbers = new QFormLayout;
    numbers->addRow(m_kTrBuchLabel, m_kTrBuchEdit);
    numbers->addRow(m_kTrLabel, m_kTrEdit);
    numbers->addRow(m_kStornoLabel, m_kStornoEdit);
    numbers->addRow(m_sStkLabel, m_sStk);
    numbers->addRow(m_sCheckBed);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_maStart);
    buttons->addWidget(m_maStopp);
    buttons->addStretch();
    buttons->addWidget(m_maCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(numbers);
    layout->addWidget(m_progr, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
    // The window takes its size from the layout, so it follows captions that change their length.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(kProgressMs);
    connect(m_progressTimer, &QTimer::timeout, this, &TMassTransForm::ShowProgress);
    // Escape is Cancel.
    InstallDialogKeys(this);
}

// QProgressBar ignores a value outside its range, so the count is capped at the maximum.
void TMassTransForm::ShowProgress()
{
    m_progr->setValue(std::min(m_done, m_progr->maximum()));
}

void TMassTransForm::hideEvent(QHideEvent* event)
{
    Stop();
    QWidget::hideEvent(event);
}

// Only raises a flag, which the run reads through StopRequested; the sale commands already under
// way are not interrupted. Hiding an idle window raises it too, so Transactions lowers it when a
// run begins.
void TMassTransForm::Stop()
{
    m_stopping = true;
}

// Takes a decimal int: "-5" passes, while an empty field, "12x" or "3000000000" gives nullopt and
// opens a message box. Without a language text, "12x" in the storno field reads
// "Stornowahrscheinlichkeit: '12x' is not a valid whole number."
std::optional<int> TMassTransForm::ReadNumber(const QLineEdit* edit, const QLabel* label)
{
    bool ok = false;
    const int value = edit->text().toInt(&ok, 10);
    if (ok)
        return value;
    // The field's caption and the register's own conversion message, in the interface
    // language.
    const QString text = m_langText ? m_langText(msg::kNotAWholeNumber) : QString();
    const QString why = FillPlaceholders(
        text.isEmpty() ? QStringLiteral("'%1' is not a valid whole number.") : text, {edit->text()});
    // Not modal: the run has ended and the register stays usable behind it.
    auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(),
                                label->text().trimmed() + QStringLiteral(": ") + why, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("MassErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    return std::nullopt;
}

// The message loop turns during the run, so a second call can arrive before the first has
// returned; m_running turns it away.
void TMassTransForm::Start()
{
    if (m_running || !m_target || !m_random)
        return;
    m_running = true;
    m_maStart->setEnabled(false);
    m_maStopp->setEnabled(true);
    // Lives on the stack, not in the form, so that it can still be read after the form is deleted.
    bool alive = true;
    m_alive = &alive;
    m_progressTimer->start();
    m_target->MassRunStarted();
    Run();
    // The form was deleted during the run: from here on no member may be touched, not even to
    // reset m_alive.
    if (!alive)
        return;
    m_alive = nullptr;
    // Cleared before MassRunEnded, because the main window's ShowMassView switches the drawing of
    // its windows off again for as long as Running() holds.
    m_running = false;
    m_progressTimer->stop();
    // The last timer tick may be older than the last sale, so the final count is shown here.
    ShowProgress();
    if (!m_target->MainWindowClosing())
        m_target->MassRunEnded();
    // Also after a conversion error, so the operator can correct the field and go again.
    m_maStart->setEnabled(true);
    m_maStopp->setEnabled(false);
}

// The window's side of a mass run: the numbers from the fields as they stand when read,
// the commands through the main window, the message loop turning between bookings.
class TMassTransForm::Steps final : public MassSteps
{
public:
    Steps(TMassTransForm& form, const bool* alive) : m_form(form), m_alive(alive) { m_sinceYield.start(); }

    std::optional<int> Transactions() override
    {
        const auto wanted = m_form.ReadNumber(m_form.m_kTrEdit, m_form.m_kTrLabel);
        if (!wanted)
            return std::nullopt;
        m_form.m_stopping = false;
        m_form.m_done = 0;
        m_form.m_progr->setValue(0);
        // A range of 0..0 would show a busy bar; the one sale of such a run fills it.
        m_form.m_progr->setRange(0, std::max(*wanted, 1));
        return wanted;
    }
    std::optional<int> MaxLines() override
    {
        return m_form.ReadNumber(m_form.m_kTrBuchEdit, m_form.m_kTrBuchLabel);
    }
    std::optional<int> MaxQuantity() override { return m_form.ReadNumber(m_form.m_sStk, m_form.m_sStkLabel); }
    std::optional<int> CancelRate() override
    {
        return m_form.ReadNumber(m_form.m_kStornoEdit, m_form.m_kStornoLabel);
    }
    bool ChangeOperator() override { return m_form.m_sCheckBed->isChecked(); }
    int Random(int bound) override { return m_form.m_random(bound); }

    bool SelectOperator(int number) override
    {
        m_form.m_target->SelectOperator(number);
        return !Over();
    }
    bool BookRandomProduct(int maxQuantity) override
    {
        m_form.m_target->BookRandomProduct(maxQuantity);
        return !Over();
    }
    // The main window's StornoLine takes back the last line during a mass run, as the caret of the
    // lagging receipt view cannot pick one.
    bool StornoLastLine() override
    {
        m_form.m_target->StornoLine();
        return !Over();
    }
    // The first Summe shows the sum and enables Kassieren, which cashes out.
    bool FinishSale() override
    {
        m_form.m_target->Summe();
        // Summe can open a modal message box, whose event loop may close the program, so the form
        // is checked before Kassieren uses it.
        if (Over())
            return false;
        m_form.m_target->Kassieren();
        return !Over();
    }
    // Handles what is pending and goes on; waiting for a message would stall a run that
    // nobody moves the mouse over.
    bool Pause(bool saleStart) override
    {
        // Yields at each sale start, and within a sale only once m_yieldInterval has passed, so
        // that short bookings don't each pay for a turn of the loop.
        if (saleStart || m_sinceYield.elapsed() >= m_form.m_yieldInterval.count()) {
            QCoreApplication::processEvents();
            // The timer belongs to Steps, so restarting it is valid even if the turn has just
            // deleted the form.
            m_sinceYield.restart();
        }
        return !Over();
    }
    bool StopRequested() override { return m_form.m_stopping; }
    void SaleDone(int done) override { m_form.m_done = done; }

private:
    // The target's commands and the turns run other code that may close the main window
    // or, at the program's end, delete the form.
    bool Over() const { return !*m_alive || m_form.m_target->MainWindowClosing(); }

    TMassTransForm& m_form;
    const bool* m_alive;
    QElapsedTimer m_sinceYield;
};

// Start must have set m_alive before this, as Steps copies the pointer. Steps sits on this stack
// frame and so survives the form.
void TMassTransForm::Run()
{
    Steps steps(*this, m_alive);
    RunMassSales(steps);
}

} // namespace kasse
