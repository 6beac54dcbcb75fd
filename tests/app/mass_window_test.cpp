// The mass transaction window against a recording main window and a scripted random
// source: what it reads when, what it asks the main window to do, and how a run ends.

#include "app/mass_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace kasse {
namespace {

// Every call in order, the random draws among them as "r<bound>=<value>".
class FakeMain final : public MassTarget
{
public:
    void SelectOperator(int number) override { Record("op" + std::to_string(number)); }
    void BookRandomProduct(int maxQuantity) override
    {
        ++bookings;
        Record("book" + std::to_string(maxQuantity));
        if (onBook)
            onBook(bookings);
    }
    void StornoLine() override { Record("storno"); }
    void Summe() override { Record("summe"); }
    void Kassieren() override { Record("kassieren"); }
    bool MainWindowClosing() const override { return closing; }
    int ended = 0;
    void MassRunEnded() override { ++ended; }

    void Record(std::string call) { calls.push_back(std::move(call)); }
    std::vector<std::string> Only(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& call : calls)
            if (call.rfind(prefix, 0) == 0)
                out.push_back(call);
        return out;
    }
    long Count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

    std::vector<std::string> calls;
    std::function<void(int booking)> onBook;
    int bookings = 0;
    bool closing = false;
};

class MassWindowTest : public ::testing::Test
{
protected:
    MassWindowTest()
        : form(target, [this](int bound) {
              const int value = bound <= 0 ? 0 : std::clamp(draw(bound), 0, bound - 1);
              target.Record("r" + std::to_string(bound) + "=" + std::to_string(value));
              return value;
          })
    {
        form.SetYieldInterval(std::chrono::milliseconds(0)); // a turn after every booking
    }
    QLineEdit* Edit(const char* name) { return form.findChild<QLineEdit*>(QLatin1String(name)); }
    QPushButton* Button(const char* name) { return form.findChild<QPushButton*>(QLatin1String(name)); }
    void Set(const char* transactions, const char* maxLines, const char* cancelRate, const char* maxQuantity,
             bool changeOperator)
    {
        Edit("kTrEdit")->setText(QLatin1String(transactions));
        Edit("kTrBuchEdit")->setText(QLatin1String(maxLines));
        Edit("kStornoEdit")->setText(QLatin1String(cancelRate));
        Edit("sStk")->setText(QLatin1String(maxQuantity));
        form.findChild<QCheckBox*>(QStringLiteral("sCheckBed"))->setChecked(changeOperator);
    }
    void Start() { Button("maStart")->click(); }
    void ExpectIdle()
    {
        EXPECT_FALSE(form.Running());
        EXPECT_TRUE(Button("maStart")->isEnabled());
        EXPECT_FALSE(Button("maStopp")->isEnabled());
    }

    FakeMain target;
    // The random source's answer for a bound (clamped into range); the largest by default.
    std::function<int(int bound)> draw = [](int bound) { return bound - 1; };
    TMassTransForm form;
};

// The exact order of reads, draws and commands of a small run.
TEST_F(MassWindowTest, RunsTheGeneratorStepByStep)
{
    Set("2", "2", "3", "4", true);
    draw = [](int bound) { return bound == 3 ? 1 : bound - 1; };
    auto* progress = form.findChild<QProgressBar*>(QStringLiteral("Progr"));
    EXPECT_FALSE(Button("maStopp")->isEnabled());
    Start();

    const std::vector<std::string> oneSale = {"r2=1",  "op2",  "r2=1",   "book4", "r3=1",     "storno",
                                              "book4", "r3=1", "storno", "summe", "kassieren"};
    std::vector<std::string> expected = oneSale;
    expected.insert(expected.end(), oneSale.begin(), oneSale.end());
    EXPECT_EQ(target.calls, expected);
    EXPECT_EQ(progress->maximum(), 2);
    EXPECT_EQ(progress->value(), 2);
    ExpectIdle();
}

// Numbers are read when needed: an edit during the run counts from the next read on.
TEST_F(MassWindowTest, ReadsEachFieldAtItsMoment)
{
    Set("2", "3", "300", "5", false);
    target.onBook = [this](int booking) {
        if (booking == 1) {
            Edit("sStk")->setText(QStringLiteral("9"));
            Edit("kStornoEdit")->setText(QStringLiteral("7"));
            Edit("kTrBuchEdit")->setText(QStringLiteral("1"));
            Edit("kTrEdit")->setText(QStringLiteral("50"));
        }
    };
    Start();
    // First sale: 3 lines as drawn before the edit; the second draws from the new maximum.
    EXPECT_EQ(target.Only("r"), (std::vector<std::string>{"r3=2", "r7=6", "r7=6", "r7=6", "r1=0", "r7=6"}));
    EXPECT_EQ(target.Only("book"), (std::vector<std::string>{"book5", "book9", "book9", "book9"}));
    EXPECT_EQ(target.Count("summe"), 2); // N was read once
}

TEST_F(MassWindowTest, PassesTheMaximumQuantityAndCancelsAtTheRate)
{
    struct Case
    {
        const char* maxQuantity;
        const char* cancelRate;
        int drawn; // the random source's answer to the cancel draw
        bool cancels;
    };
    const Case cases[] = {
        {"0", "1", 1, false}, // 0 .. 0 never yields 1
        {"1", "2", 1, true},   {"5", "2", 0, false},
        {"5", "300", 1, true}, {"2", "0", 1, false}, // an empty range draws 0
        {"3", "-4", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.maxQuantity) + " " + c.cancelRate);
        target.calls.clear();
        Set("3", "4", c.cancelRate, c.maxQuantity, false);
        const int rate = QString::fromLatin1(c.cancelRate).toInt();
        draw = [rate, &c](int bound) { return bound == rate ? c.drawn : bound - 1; };
        Start();
        const auto bookings = target.Only("book");
        ASSERT_EQ(bookings.size(), 12u);
        for (const auto& booking : bookings)
            EXPECT_EQ(booking, "book" + std::string(c.maxQuantity));
        EXPECT_EQ(target.Count("storno"), c.cancels ? 12 : 0);
        ExpectIdle();
    }
}

TEST_F(MassWindowTest, RunsAtLeastOneTransaction)
{
    const struct
    {
        const char* transactions;
        long sales;
    } cases[] = {{"0", 1}, {"-5", 1}, {"1", 1}, {"3", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transactions);
        target.calls.clear();
        Set(c.transactions, "1", "300", "5", true);
        Start();
        EXPECT_EQ(target.Count("summe"), c.sales);
        EXPECT_EQ(target.Count("kassieren"), c.sales);
        EXPECT_EQ(static_cast<long>(target.Only("op").size()), c.sales);
        ExpectIdle();
    }
}

// Random line counts: each sale books 1 .. max lines, exactly as drawn, then sums and
// cashes out; without "Bediener wechseln" the operator is left alone.
TEST_F(MassWindowTest, EachSaleBooksItsDrawnLinesThenSumsAndCashesOut)
{
    std::mt19937 engine(7);
    draw = [&engine](int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(engine); };
    Set("40", "6", "3", "5", false);
    Start();

    EXPECT_TRUE(target.Only("op").empty());
    int sales = 0;
    int lines = -1;
    int booked = 0;
    std::vector<int> seen(7, 0);
    for (std::size_t i = 0; i < target.calls.size(); ++i) {
        const std::string& call = target.calls[i];
        if (call.rfind("r6=", 0) == 0) {
            ASSERT_EQ(lines, -1) << "a new sale before the last one was cashed out";
            lines = std::stoi(call.substr(3)) + 1;
            booked = 0;
        } else if (call.rfind("book", 0) == 0) {
            ++booked;
        } else if (call == "summe") {
            ASSERT_LT(i + 1, target.calls.size());
            EXPECT_EQ(target.calls[i + 1], "kassieren");
            EXPECT_EQ(booked, lines);
            ASSERT_GE(booked, 1);
            ASSERT_LE(booked, 6);
            ++seen[static_cast<std::size_t>(booked)];
            lines = -1;
            ++sales;
        }
    }
    EXPECT_EQ(sales, 40);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[6], 0);
    EXPECT_GT(target.Count("storno"), 0);
}

// Stop, Cancel and hiding end the run after the receipt in progress: a stop between
// bookings lets at most one more line through, as the inner loop books before it tests.
TEST_F(MassWindowTest, StopFinishesTheReceiptInProgress)
{
    enum class How
    {
        StopInBooking,
        StopInYield,
        CancelInYield,
        HideInBooking,
        StopBeforeFirstLine
    };
    const struct
    {
        How how;
        int atBooking;
        int bookings;
    } cases[] = {
        {How::StopInBooking, 2, 2}, {How::StopInYield, 3, 3},         {How::CancelInYield, 1, 1},
        {How::HideInBooking, 4, 4}, {How::StopBeforeFirstLine, 0, 1},
    };
    auto* progress = form.findChild<QProgressBar*>(QStringLiteral("Progr"));
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.how));
        target.calls.clear();
        target.bookings = 0;
        form.show();
        Set("10", "8", "300", "5", true); // 8 lines a sale
        const auto queued = [this](const char* button) {
            QMetaObject::invokeMethod(Button(button), &QPushButton::click, Qt::QueuedConnection);
        };
        target.onBook = [&](int booking) {
            if (booking != c.atBooking)
                return;
            if (c.how == How::StopInBooking)
                Button("maStopp")->click();
            else if (c.how == How::StopInYield)
                queued("maStopp");
            else if (c.how == How::CancelInYield)
                queued("maCancel");
            else if (c.how == How::HideInBooking)
                form.hide();
        };
        // The yield right after the first draws handles it.
        if (c.how == How::StopBeforeFirstLine)
            queued("maStopp");
        Start();
        EXPECT_EQ(target.bookings, c.bookings);
        EXPECT_EQ(target.Count("summe"), 1);
        ASSERT_FALSE(target.calls.empty());
        EXPECT_EQ(target.calls.back(), "kassieren");
        ExpectIdle();
        // One sale of ten was made: the bar says so, not that the run went through.
        EXPECT_EQ(progress->maximum(), 10);
        EXPECT_EQ(progress->value(), 1);
    }
    // A stopped run leaves Start usable.
    target.calls.clear();
    target.onBook = nullptr;
    Set("2", "1", "300", "5", false);
    Start();
    EXPECT_EQ(target.Count("kassieren"), 2);
}

// With turns spaced out, bookings go on without one; the turn that starts each sale still
// comes, so a Stop waits at most for the rest of the receipt.
TEST_F(MassWindowTest, SpacedTurnsStillComeOncePerSale)
{
    form.SetYieldInterval(std::chrono::seconds(60));
    Set("10", "5", "300", "5", false); // 5 lines a sale
    target.onBook = [this](int booking) {
        if (booking == 1)
            QMetaObject::invokeMethod(Button("maStopp"), &QPushButton::click, Qt::QueuedConnection);
    };
    Start();
    // All of the first sale, then one line of the second: its turn came before its first line.
    EXPECT_EQ(target.bookings, 6);
    EXPECT_EQ(target.Count("kassieren"), 2);
    EXPECT_EQ(form.findChild<QProgressBar*>(QStringLiteral("Progr"))->value(), 2);
    ExpectIdle();
}

// A field that is no decimal integer ends the run where it is read; the receipt stays
// open and Start works again once the field is corrected.
TEST_F(MassWindowTest, ABadFieldEndsTheRunAndStartStaysUsable)
{
    const struct
    {
        const char* field;
        const char* label;
        const char* value;
        std::vector<std::string> calls;
    } cases[] = {
        {"kTrEdit", "Anzahl der Transaktionen", "abc", {}},
        {"kTrBuchEdit", "max. Anzahl der Buchungspositionen pro Transaktion", "0x10", {"r2=1", "op2"}},
        {"sStk", "max. Stk", "1.5", {"r2=1", "op2", "r3=2"}},
        {"kStornoEdit", "Stornowahrscheinlichkeit", "", {"r2=1", "op2", "r3=2", "book5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        target.calls.clear();
        Set("4", "3", "300", "5", true);
        Edit(c.field)->setText(QLatin1String(c.value));
        Start();
        EXPECT_EQ(target.calls, c.calls);
        ExpectIdle();

        QMessageBox* box = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("MassErrorBox") && widget->isVisible())
                box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().contains(QLatin1String(c.label))) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(QStringLiteral("'%1'").arg(QLatin1String(c.value))))
            << box->text().toStdString();
        EXPECT_FALSE(box->isModal());
        delete box;

        target.calls.clear();
        Edit(c.field)->setText(QStringLiteral("2"));
        Start();
        EXPECT_GE(target.Count("kassieren"), 1);
    }
}

// Closing the main window ends the run at once, even mid-receipt, and nothing more is
// asked of it.
TEST_F(MassWindowTest, EndsWhenTheMainWindowCloses)
{
    const struct
    {
        bool inYield;
        int atBooking;
    } cases[] = {{false, 3}, {true, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.atBooking);
        target.calls.clear();
        target.bookings = 0;
        target.closing = false;
        Set("1000", "100", "300", "5", true);
        target.onBook = [&](int booking) {
            if (booking != c.atBooking)
                return;
            if (c.inYield)
                QMetaObject::invokeMethod(
                    &form, [this] { target.closing = true; }, Qt::QueuedConnection);
            else
                target.closing = true;
        };
        Start();
        EXPECT_EQ(target.bookings, c.atBooking);
        const auto lastCommand = std::find_if(target.calls.rbegin(), target.calls.rend(),
                                              [](const std::string& call) { return call[0] != 'r'; });
        ASSERT_NE(lastCommand, target.calls.rend());
        EXPECT_EQ(*lastCommand, "book5");
        EXPECT_EQ(target.Count("summe"), 0);
        ExpectIdle();
    }
}

// Without a main window to drive, Start does nothing.
TEST(MassWindow, StartWithoutTargetDoesNothing)
{
    TMassTransForm form;
    form.findChild<QPushButton*>(QStringLiteral("maStart"))->click();
    EXPECT_FALSE(form.Running());
    EXPECT_TRUE(form.findChild<QPushButton*>(QStringLiteral("maStart"))->isEnabled());
}

} // namespace
} // namespace kasse
