// The application time window on a PC clock the test moves by hand: the four modes, the
// pickers as the displayed application time, and the clock handed to the main window.

#include "app/time_window.h"
#include "core/app_clock.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

namespace kasse {
namespace {

using namespace std::chrono_literals;

using Shown = std::pair<QString, QString>; // date, time as handed to the main window

class TimeWindowTest : public ::testing::Test
{
protected:
    TimeWindowTest()
        : m_pcNow(AppClock::LocalInstant({2026, 5, 12, 14, 30, 20})), m_clock([this] { return m_pcNow; }),
          m_window(m_clock,
                   [this](const QString& date, const QString& time) { m_shown.emplace_back(date, time); })
    {
    }

    template <typename T>
    T* Child(const char* name)
    {
        T* child = m_window.findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QRadioButton* Mode(const char* name) { return Child<QRadioButton>(name); }
    QTimeEdit* TimePicker() { return Child<QTimeEdit>("TimePicker"); }
    QDateEdit* DatePicker() { return Child<QDateEdit>("DatePicker"); }

    // The operator picks "stellen", types the date and time, and leaves for `next`.
    void Enter(QDate date, QTime time, const char* next)
    {
        QTest::mouseClick(Mode("SetButton"), Qt::LeftButton);
        DatePicker()->setDate(date);
        TimePicker()->setTime(time);
        QTest::mouseClick(Mode(next), Qt::LeftButton);
    }
    void Advance(std::chrono::seconds by)
    {
        m_pcNow += by;
        m_window.Tick();
    }
    Shown Pickers()
    {
        return {DatePicker()->date().toString("dd.MM.yyyy"), TimePicker()->time().toString("hh:mm:ss")};
    }

    AppClock::Clock::time_point m_pcNow;
    AppClock m_clock;
    std::vector<Shown> m_shown;
    TTimeF m_window;
};

// The window showed "31 Dec 2026" and "21:10:33 UTC" beside a main window that shows
// 31.12.2026: both clocks read alike now.
TEST_F(TimeWindowTest, ShowsItsClocksInTheMainWindowsFormats)
{
    m_window.Tick();
    ASSERT_FALSE(m_shown.empty());
    const auto [date, time] = m_shown.back();
    EXPECT_EQ(date, QStringLiteral("12.05.2026"));
    EXPECT_EQ(time, QStringLiteral("14:30:20"));
    EXPECT_EQ(DatePicker()->text(), date);
    EXPECT_EQ(TimePicker()->text(), time);
    EXPECT_EQ(Child<QLabel>("SysDateLabel")->text(), date);
    EXPECT_EQ(Child<QLabel>("SysTimeLabel")->text(), time);
}

TEST_F(TimeWindowTest, StartsInGleichWithTheTimerRunningWhileHidden)
{
    EXPECT_TRUE(Mode("GlButton")->isChecked());
    EXPECT_FALSE(TimePicker()->isEnabled());
    EXPECT_FALSE(DatePicker()->isEnabled());
    EXPECT_FALSE(m_window.isVisible());
    auto* timer = m_window.findChild<QTimer*>("TimerSync");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_TRUE(timer->isActive());

    // The real timer reaches the main window's clock without the window on screen.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !m_shown.empty(); }, 3000));
}

// "gleich" follows the PC clock and forces the offset back to 0 every second, even one
// set from elsewhere.
TEST_F(TimeWindowTest, GleichKeepsTheOffsetAtZero)
{
    // Choosing the mode drops the offset at once, without waiting for the beat.
    QTest::mouseClick(Mode("SynButton"), Qt::LeftButton);
    m_clock.SetOffset(3h);
    QTest::mouseClick(Mode("GlButton"), Qt::LeftButton);
    EXPECT_EQ(m_clock.Offset(), AppClock::Duration::zero());

    m_clock.SetOffset(3h);
    m_window.Tick();
    EXPECT_EQ(m_clock.Offset(), AppClock::Duration::zero());
    EXPECT_EQ(m_clock.AppDateText(), "20260512");
    EXPECT_EQ(Pickers(), Shown("12.05.2026", "14:30:20"));
    EXPECT_FALSE(Child<QLabel>("SysTimeLabel")->text().isEmpty());
    EXPECT_FALSE(Child<QLabel>("SysDateLabel")->text().isEmpty());

    Advance(5s);
    EXPECT_EQ(Pickers(), Shown("12.05.2026", "14:30:25"));
    // Every beat hands the pickers' values to the main window.
    EXPECT_EQ(m_shown, (std::vector<Shown>{{"12.05.2026", "14:30:20"}, {"12.05.2026", "14:30:25"}}));
}

TEST_F(TimeWindowTest, TwoHoursEarlierThenSynchronRunsBehindOnTheSameDate)
{
    Enter(QDate(2026, 5, 12), QTime(12, 30, 20), "SynButton");
    EXPECT_EQ(m_clock.Offset(), -2h);
    EXPECT_FALSE(TimePicker()->isEnabled());
    EXPECT_FALSE(DatePicker()->isEnabled());
    EXPECT_EQ(m_clock.AppDateText(), "20260512");
    EXPECT_EQ(m_clock.AppTimeText(), "1230");

    const std::pair<std::chrono::seconds, Shown> beats[] = {
        {1s, {"12.05.2026", "12:30:21"}},
        {39s, {"12.05.2026", "12:31:00"}},
        {3600s, {"12.05.2026", "13:31:00"}},
    };
    for (const auto& [by, expected] : beats) {
        Advance(by);
        EXPECT_EQ(Pickers(), expected);
        EXPECT_EQ(m_shown.back(), expected);
    }
    EXPECT_EQ(m_clock.AppTimeText(), "1331");
    EXPECT_EQ(m_clock.AppDateText(), "20260512");
}

// "statisch" freezes the display only; sales keep taking the running shifted time.
TEST_F(TimeWindowTest, StatischFreezesTheDisplayWhileTheClockRuns)
{
    Enter(QDate(2026, 5, 12), QTime(12, 30, 20), "SynButton");
    Advance(10s);
    QTest::mouseClick(Mode("StatButton"), Qt::LeftButton);
    EXPECT_EQ(m_clock.Offset(), -2h);
    const Shown frozen = Pickers();
    EXPECT_EQ(frozen, Shown("12.05.2026", "12:30:30"));

    Advance(90s);
    Advance(90s);
    EXPECT_EQ(Pickers(), frozen);
    EXPECT_EQ(m_shown.back(), frozen);
    EXPECT_EQ(m_shown.at(m_shown.size() - 2), frozen);
    EXPECT_EQ(m_clock.AppTimeText(), "1233");
}

// While "stellen" is selected the entry is shown as the clock, the old offset still
// dates sales, and only leaving the mode makes the entry count.
TEST_F(TimeWindowTest, StellenShowsTheEntryUntilLeft)
{
    m_window.Tick();
    QTest::mouseClick(Mode("SetButton"), Qt::LeftButton);
    EXPECT_TRUE(TimePicker()->isEnabled());
    EXPECT_TRUE(DatePicker()->isEnabled());
    DatePicker()->setDate(QDate(2025, 8, 1));
    TimePicker()->setTime(QTime(8, 0, 0));
    Advance(30s);
    EXPECT_EQ(m_shown.back(), Shown("01.08.2025", "08:00:00"));
    EXPECT_EQ(m_clock.Offset(), AppClock::Duration::zero());
    EXPECT_EQ(m_clock.AppDateText(), "20260512");

    QTest::mouseClick(Mode("StatButton"), Qt::LeftButton);
    EXPECT_FALSE(TimePicker()->isEnabled());
    EXPECT_EQ(m_clock.AppDateText(), "20250801");
    EXPECT_EQ(m_clock.AppTimeText(), "0800");
    // Leaving is a one-off: a later mode change keeps the offset.
    Advance(60s);
    QTest::mouseClick(Mode("SynButton"), Qt::LeftButton);
    EXPECT_EQ(m_clock.AppTimeText(), "0801");
}

// Leaving "stellen" for "gleich" computes the offset too; the next beat drops it.
TEST_F(TimeWindowTest, LeavingStellenForGleichFollowsThePcClockAgain)
{
    Enter(QDate(2026, 5, 12), QTime(12, 30, 20), "GlButton");
    EXPECT_FALSE(DatePicker()->isEnabled());
    m_window.Tick();
    EXPECT_EQ(m_clock.Offset(), AppClock::Duration::zero());
    EXPECT_EQ(Pickers(), Shown("12.05.2026", "14:30:20"));
}

TEST_F(TimeWindowTest, SetTimeRunsOnAcrossMidnight)
{
    Enter(QDate(2026, 12, 31), QTime(23, 59, 30), "SynButton");
    EXPECT_EQ(m_clock.AppDateText(), "20261231");
    EXPECT_EQ(m_clock.AppTimeText(), "2359");
    Advance(60s);
    EXPECT_EQ(m_clock.AppDateText(), "20270101");
    EXPECT_EQ(m_clock.AppTimeText(), "0000");
    EXPECT_EQ(m_shown.back(), Shown("01.01.2027", "00:00:30"));
}

// Shown: the group box is visible and the window ends 40 px below it. The close box
// only hides; the window lives on and its clock keeps running.
TEST_F(TimeWindowTest, ShowingFitsTheGroupBoxAndClosingHides)
{
    auto* group = Child<QGroupBox>("GroupBox1");
    group->setVisible(false);
    m_window.show();
    EXPECT_TRUE(group->isVisible());
    EXPECT_EQ(m_window.height(), group->y() + group->height() + 40);

    EXPECT_TRUE(m_window.close());
    EXPECT_FALSE(m_window.isVisible());
    EXPECT_TRUE(m_window.findChild<QTimer*>("TimerSync")->isActive());
}

} // namespace
} // namespace kasse
