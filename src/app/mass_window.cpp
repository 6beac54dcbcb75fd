#include "mass_window.h"

#include "tags.h"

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
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kasse {

namespace {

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

TMassTransForm::~TMassTransForm()
{
    if (m_alive)
        *m_alive = false;
}

void TMassTransForm::SetTarget(MassTarget& target, Random random)
{
    m_target = &target;
    m_random = std::move(random);
}

TMassTransForm::TMassTransForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName("MassTransForm");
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
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TMassTransForm::hideEvent(QHideEvent* event)
{
    Stop();
    QWidget::hideEvent(event);
}

void TMassTransForm::Stop()
{
    m_stopping = true;
}

std::optional<int> TMassTransForm::ReadNumber(const QLineEdit* edit, const QLabel* label)
{
    bool ok = false;
    const int value = edit->text().toInt(&ok, 10);
    if (ok)
        return value;
    // Not modal: the run has ended and the register stays usable behind it.
    auto* box = new QMessageBox(
        QMessageBox::Critical, windowTitle(),
        tr("%1: '%2' is not a valid integer value.").arg(label->text().trimmed(), edit->text()),
        QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("MassErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    return std::nullopt;
}

void TMassTransForm::Start()
{
    if (m_running || !m_target || !m_random)
        return;
    m_running = true;
    m_maStart->setEnabled(false);
    m_maStopp->setEnabled(true);
    bool alive = true;
    m_alive = &alive;
    Run();
    if (!alive)
        return;
    m_alive = nullptr;
    m_running = false;
    if (!m_target->MainWindowClosing())
        m_target->MassRunEnded();
    // Also after a conversion error, so the operator can correct the field and go again.
    m_maStart->setEnabled(true);
    m_maStopp->setEnabled(false);
}

void TMassTransForm::Run()
{
    // The target's commands and the yields run other code that may close the main window
    // or, at the program's end, delete this one.
    const bool* const alive = m_alive;
    const auto over = [this, alive] { return !*alive || m_target->MainWindowClosing(); };
    // Handles what is pending and goes on; waiting for a message would stall a run that
    // nobody moves the mouse over.
    QElapsedTimer sinceYield;
    sinceYield.start();
    const auto yield = [this, &over, &sinceYield](bool always) {
        if (always || sinceYield.elapsed() >= m_yieldInterval.count()) {
            QCoreApplication::processEvents();
            sinceYield.restart();
        }
        return !over();
    };

    const auto wanted = ReadNumber(m_kTrEdit, m_kTrLabel);
    if (!wanted)
        return;
    m_wanted = *wanted;
    m_done = 0;
    m_stopping = false;
    m_progr->setValue(0);
    // A range of 0..0 would show a busy bar; the one sale of such a run fills it.
    m_progr->setRange(0, std::max(m_wanted, 1));
    do {
        if (m_sCheckBed->isChecked()) {
            m_target->SelectOperator(m_random(2) + 1);
            if (over())
                return;
        }
        const auto maxLines = ReadNumber(m_kTrBuchEdit, m_kTrBuchLabel);
        if (!maxLines)
            return;
        m_lines = m_random(*maxLines) + 1;
        m_booked = 0;
        if (!yield(true))
            return;
        do {
            const auto maxQuantity = ReadNumber(m_sStk, m_sStkLabel);
            if (!maxQuantity)
                return;
            m_target->BookRandomProduct(*maxQuantity);
            if (over())
                return;
            const auto cancelRate = ReadNumber(m_kStornoEdit, m_kStornoLabel);
            if (!cancelRate)
                return;
            if (m_random(*cancelRate) == 1) {
                m_target->StornoLine();
                if (over())
                    return;
            }
            ++m_booked;
            if (!yield(false))
                return;
        } while (m_booked < m_lines && !m_stopping);
        // The first Summe shows the sum and enables Kassieren, which cashes out.
        m_target->Summe();
        if (over())
            return;
        m_target->Kassieren();
        if (over())
            return;
        ++m_done;
        m_progr->setValue(std::min(m_done, m_progr->maximum()));
    } while (m_done < m_wanted && !m_stopping);
}

} // namespace kasse
