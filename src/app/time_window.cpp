#include "time_window.h"

#include "core/app_clock.h"
#include "language_tags.h"
#include "window_keys.h"
#include "window_place.h"

#include <QCloseEvent>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTimer>

#include <chrono>

namespace kasse {

namespace {

constexpr int kSyncIntervalMs = 1000;
constexpr int kMargin = 8;
// Room below the group box, as the window was laid out.
constexpr int kBottomSpace = 40;

// The time window's modes show their number as a hint, as they always did.
QRadioButton* MakeModeButton(QWidget* parent, const char* name, const QString& text, int tag)
{
    QRadioButton* button = MakeTaggedRadioButton(parent, name, text, tag);
    button->setToolTip(QString::number(tag));
    return button;
}

// Whole seconds: the pickers show no more, and an entry taken back from them should
// not carry a fraction the operator never saw.
QDateTime LocalDateTimeOf(AppClock::Clock::time_point instant)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch());
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms.count());
    const QTime time = local.time();
    return {local.date(), QTime(time.hour(), time.minute(), time.second())};
}

} // namespace

TTimeF::TTimeF(AppClock& clock, ShowClockFn showClock, QWidget* parent)
    : QWidget(parent, Qt::Window), m_clock(clock), m_showClock(std::move(showClock))
{
    Build();
}

TTimeF::TTimeF(QWidget* parent)
    : QWidget(parent, Qt::Window), m_ownClock(std::make_unique<AppClock>()), m_clock(*m_ownClock)
{
    Build();
}

TTimeF::~TTimeF() = default;

void TTimeF::Build()
{
    setObjectName("TimeF");
    KeepOnScreenWhenShown(this);
    setWindowTitle("Systemzeit");
    // Only the main window ends the program; this one merely hides.
    setAttribute(Qt::WA_QuitOnClose, false);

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
    for (QRadioButton* button : {m_glButton, m_synButton, m_statButton, m_setButton})
        connect(button, &QRadioButton::clicked, this, &TTimeF::ModeClicked);

    const QDateTime now = LocalDateTimeOf(m_clock.SystemNow());
    m_timePicker = new QTimeEdit(m_groupBox);
    m_timePicker->setObjectName("TimePicker");
    m_timePicker->setDisplayFormat(kClockTimeFormat);
    m_timePicker->setTime(now.time());
    m_timePicker->setEnabled(false);
    SetTag(m_timePicker, 31, TagKind::Edit);

    m_datePicker = new QDateEdit(m_groupBox);
    m_datePicker->setObjectName("DatePicker");
    m_datePicker->setCalendarPopup(true);
    // As the main window's clock shows the date.
    m_datePicker->setDisplayFormat(kClockDateFormat);
    m_datePicker->setDateRange(QDate(AppClock::kFirstYear, 1, 1), QDate(AppClock::kLastYear, 12, 31));
    m_datePicker->setDate(now.date());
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

    // Placed by hand: the window's height follows the group box when it is shown.
    m_groupBox->move(kMargin, kMargin);
    FitToGroupBox();

    // Runs for the whole life of the window, shown or not: it drives the main clock.
    m_timerSync = new QTimer(this);
    m_timerSync->setObjectName("TimerSync");
    m_timerSync->setInterval(kSyncIntervalMs);
    connect(m_timerSync, &QTimer::timeout, this, &TTimeF::Tick);
    m_timerSync->start();
    InstallDialogKeys(this);
}

void TTimeF::Tick()
{
    // In the main window's formats: the two clocks read alike side by side.
    const QDateTime system = LocalDateTimeOf(m_clock.SystemNow());
    m_sysTimeLabel->setText(system.time().toString(kClockTimeFormat));
    m_sysDateLabel->setText(system.date().toString(kClockDateFormat));

    if (m_glButton->isChecked()) {
        m_timePicker->setTime(system.time());
        m_datePicker->setDate(system.date());
        m_clock.Reset();
    } else if (m_synButton->isChecked()) {
        const QDateTime shifted = LocalDateTimeOf(m_clock.Now());
        m_timePicker->setTime(shifted.time());
        m_datePicker->setDate(shifted.date());
    }
    // "statisch" and "stellen" leave the pickers as they stand.

    if (m_showClock)
        m_showClock(m_datePicker->date().toString(kClockDateFormat),
                    m_timePicker->time().toString(kClockTimeFormat));
}

void TTimeF::ModeClicked()
{
    if (m_setButton->isChecked()) {
        m_timePicker->setEnabled(true);
        m_datePicker->setEnabled(true);
        m_editing = true;
        return;
    }
    m_timePicker->setEnabled(false);
    m_datePicker->setEnabled(false);
    if (m_glButton->isChecked())
        m_clock.Reset();
    if (m_editing) {
        // One offset from one instant: the entry becomes the application date and time
        // together and runs on with the clock, across midnight too.
        const QDate date = m_datePicker->date();
        const QTime time = m_timePicker->time();
        // The pickers hold only dates and times the clock can take; should one slip
        // through, the clock stays as it was and the operator reads why.
        if (const Status set = m_clock.MakeApplicationTime(
                {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()});
            !set) {
            auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                        QString::fromStdString(set.error()), QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->show();
        }
    }
    m_editing = false;
}

void TTimeF::FitToGroupBox()
{
    // Captions may have changed with the language since the last showing.
    m_groupBox->adjustSize();
    resize(m_groupBox->geometry().right() + 1 + kMargin,
           m_groupBox->y() + m_groupBox->height() + kBottomSpace);
}

void TTimeF::showEvent(QShowEvent* event)
{
    m_groupBox->setVisible(true);
    FitToGroupBox();
    QWidget::showEvent(event);
}

void TTimeF::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closedByUser();
}

} // namespace kasse
