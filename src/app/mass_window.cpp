#include "mass_window.h"

#include "tags.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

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
    connect(m_maCancel, &QPushButton::clicked, this, &QWidget::hide);

    auto* numbers = new QFormLayout;
    numbers->addRow(
        MakeLabel(this, "kTrBuchLabel", "max. Anzahl der Buchungspositionen pro Transaktion ", 350),
        m_kTrBuchEdit);
    numbers->addRow(MakeLabel(this, "kTrLabel", "Anzahl der Transaktionen", 351), m_kTrEdit);
    numbers->addRow(MakeLabel(this, "kStornoLabel", "Stornowahrscheinlichkeit", 352), m_kStornoEdit);
    numbers->addRow(MakeLabel(this, "sStkLabel", "max. Stk", 353), m_sStk);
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

} // namespace kasse
