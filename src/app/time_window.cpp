#include "time_window.h"

#include "tags.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace kasse {

namespace {

QRadioButton* MakeModeButton(QWidget* parent, const char* name, const QString& text, int tag)
{
    auto* button = new QRadioButton(text, parent);
    button->setObjectName(name);
    button->setToolTip(QString::number(tag));
    SetTag(button, tag, TagKind::RadioButton);
    return button;
}

} // namespace

TTimeF::TTimeF(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName("TimeF");
    setWindowTitle("Systemzeit");

    m_groupBox = new QGroupBox("Zeit", this);
    m_groupBox->setObjectName("GroupBox1");
    SetTag(m_groupBox, 23, TagKind::GroupBox);

    auto* systemHeading = new QLabel("Systemzeit", m_groupBox);
    systemHeading->setObjectName("SysLabel");
    SetTag(systemHeading, 24, TagKind::Label);
    auto* appHeading = new QLabel("Anwendungszeit", m_groupBox);
    appHeading->setObjectName("AppLabel");
    SetTag(appHeading, 25, TagKind::Label);

    m_sysTimeLabel = new QLabel(m_groupBox);
    m_sysTimeLabel->setObjectName("SysTimeLabel");
    m_sysDateLabel = new QLabel(m_groupBox);
    m_sysDateLabel->setObjectName("SysDateLabel");

    m_glButton = MakeModeButton(m_groupBox, "GlButton", "gleich", 26);
    m_synButton = MakeModeButton(m_groupBox, "SynButton", "synchron", 27);
    m_statButton = MakeModeButton(m_groupBox, "StatButton", "statisch", 28);
    m_setButton = MakeModeButton(m_groupBox, "SetButton", "stellen", 29);
    m_glButton->setChecked(true);

    m_timePicker = new QTimeEdit(m_groupBox);
    m_timePicker->setObjectName("TimePicker");
    m_timePicker->setDisplayFormat("HH:mm:ss");
    m_timePicker->setTime(QTime::currentTime());
    m_timePicker->setEnabled(false);
    SetTag(m_timePicker, 31, TagKind::Edit);

    m_datePicker = new QDateEdit(m_groupBox);
    m_datePicker->setObjectName("DatePicker");
    m_datePicker->setCalendarPopup(true);
    m_datePicker->setDate(QDate::currentDate());
    m_datePicker->setEnabled(false);
    SetTag(m_datePicker, 32, TagKind::Edit);

    // System time on the left, application time on the right, the modes beneath.
    auto* clocks = new QGridLayout(m_groupBox);
    clocks->addWidget(systemHeading, 0, 0);
    clocks->addWidget(appHeading, 0, 1);
    clocks->addWidget(m_sysTimeLabel, 1, 0);
    clocks->addWidget(m_timePicker, 1, 1);
    clocks->addWidget(m_sysDateLabel, 2, 0);
    clocks->addWidget(m_datePicker, 2, 1);
    clocks->addWidget(m_glButton, 3, 0);
    clocks->addWidget(m_synButton, 3, 1);
    clocks->addWidget(m_statButton, 4, 0);
    clocks->addWidget(m_setButton, 4, 1);
    clocks->setColumnMinimumWidth(0, 110);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_groupBox);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace kasse
