// Where the windows go on a projector's 1280x800 screen and on a 1600x1000 one: every
// window wholly on the screen, the main window centred, the scanner beside it and above
// it, the PIN dialog under the start window's heading.

#include "app/card_error_dialog.h"
#include "app/card_monitor_window.h"
#include "app/debug_window.h"
#include "app/function_monitor_window.h"
#include "app/mass_window.h"
#include "app/rate_editor.h"
#include "app/scan_window.h"
#include "app/time_window.h"
#include "app/window_place.h"
#include "gui_driver.h"
#include "temp_dir.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kasse {
namespace {

namespace fs = std::filesystem;

QRect Area()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

QRect OnScreen(const QWidget* widget)
{
    return {widget->mapToGlobal(QPoint(0, 0)), widget->size()};
}

std::string Text(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

class PlacementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_program = std::make_unique<gui::RunningProgram>(m_dir);
        ASSERT_TRUE(m_program->Created()) << m_program->CreateStatus().error();
        ASSERT_TRUE(m_program->WaitReady());
        QTest::qWait(20);
    }
    TVuziVuz& Main() { return m_program->Main(); }
    const AppWindows& Windows() { return m_program->Get().Windows(); }
    void Trigger(const char* name)
    {
        auto* action = Main().findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
        // What the window manager would do meanwhile, and the placement after it.
        QTest::qWait(150);
    }
    void ExpectOnScreen(const QWidget* window)
    {
        EXPECT_TRUE(Area().contains(window->frameGeometry()))
            << window->objectName().toStdString() << " at " << Text(window->frameGeometry()) << " on "
            << Text(Area());
    }

    test::TempDir m_scratch{"kasse-placement"};
    fs::path m_dir = m_scratch.Path() / "kasse";
    std::unique_ptr<gui::RunningProgram> m_program;
};

// At 1280x800 the booking panel widened the window past the right edge, its close box
// cut; at 1600x1000 the window was no longer centred.
TEST_F(PlacementTest, TheMainWindowStaysWhollyOnTheScreenAndCentred)
{
    ExpectOnScreen(&Main());
    for (const char* what : {"booking panel open", "booking panel closed", "booking panel open again"}) {
        SCOPED_TRACE(what);
        Trigger("Buchungsposition1");
        const QRect frame = Main().frameGeometry();
        ExpectOnScreen(&Main());
        const int left = frame.left() - Area().left();
        const int right = Area().right() - frame.right();
        EXPECT_LE(std::abs(left - right), 1) << "centred: " << left << " left, " << right << " right";
    }
}

// A window the window manager puts near a corner, or that grows once shown (the time
// window reached past the bottom), comes up wholly on the screen.
TEST_F(PlacementTest, EveryWindowOpensWhollyOnTheScreen)
{
    const std::vector<QWidget*> windows = {
        Windows().time,  Windows().cardMonitor, Windows().funcMonitor, Windows().debug, Windows().mass,
        Windows().rates, Windows().pin,         Windows().cardError,   Windows().init,  Windows().scanner};
    for (QWidget* window : windows) {
        SCOPED_TRACE(window->objectName().toStdString());
        window->move(Area().right() - 40, Area().bottom() - 40);
        window->show();
        QTest::qWait(50);
        ExpectOnScreen(window);
        window->hide();
    }
}

// The scanner was squeezed over the main window's right-hand column, went behind the main
// window at any click there and, at 1280x800, covered the receipt's code.
TEST_F(PlacementTest, TheScannerStandsBesideTheMainWindowAndAboveIt)
{
    TScanForm* scanner = Windows().scanner;
    for (const char* what : {"booking panel closed", "booking panel open"}) {
        SCOPED_TRACE(what);
        Trigger("Scanner1");
        ASSERT_TRUE(scanner->isVisible());
        ExpectOnScreen(scanner);
        ExpectOnScreen(&Main());
        const QRect frame = scanner->frameGeometry();
        for (const char* panel : {"BelegBox", "ProdBox", "ItemBox"}) {
            auto* box = Main().findChild<QGroupBox*>(QString::fromLatin1(panel));
            if (box->isVisible()) {
                EXPECT_FALSE(frame.intersects(OnScreen(box)))
                    << panel << " " << Text(OnScreen(box)) << " under " << Text(frame);
            }
        }
        // Beside it wherever the screen has the room for both.
        if (Main().frameGeometry().width() + frame.width() <= Area().width()) {
            EXPECT_FALSE(frame.intersects(Main().frameGeometry())) << Text(Main().frameGeometry());
        }
        ASSERT_NE(scanner->windowHandle(), nullptr);
        EXPECT_EQ(scanner->windowHandle()->transientParent(), Main().windowHandle())
            << "above the main window";
        scanner->close();
        Trigger("Buchungsposition1");
    }
}

// The title read "…": 124 pixels left no room for "PIN" beside the window manager's
// buttons; and the dialog covered the start window's heading.
TEST_F(PlacementTest, ThePinDialogShowsItsTitleUnderTheStartWindowsHeading)
{
    TInitForm* init = Windows().init;
    TPINForm* pin = Windows().pin;
    init->show();
    QTest::qWait(50);
    pin->Reset();
    pin->show();
    QTest::qWait(50);
    ExpectOnScreen(pin);
    // A window manager's title bar takes about 150 pixels for its icon and three buttons.
    constexpr int kTitleBarButtons = 150;
    EXPECT_GE(pin->width(),
              QFontMetrics(QApplication::font()).horizontalAdvance(pin->windowTitle()) + kTitleBarButtons);
    auto* heading = init->findChild<QLabel*>(QStringLiteral("Label1"));
    ASSERT_NE(heading, nullptr);
    EXPECT_FALSE(pin->frameGeometry().intersects(OnScreen(heading)))
        << Text(pin->frameGeometry()) << " over " << Text(OnScreen(heading));
    pin->hide();
    init->hide();
}

TEST(BesidePlacement, TakesTheRightThenTheLeftThenMovesTheMainWindow)
{
    const QRect area(0, 0, 1280, 800);
    const QSize scanner(280, 210);
    const struct
    {
        const char* what;
        QRect main;
        QPoint mainAfter;
        QPoint scanner;
    } cases[] = {
        {"room right", {100, 100, 800, 600}, {100, 100}, {950, 400}},
        {"room right, less than the gap", {200, 100, 800, 600}, {200, 100}, {1000, 400}},
        {"room left only", {450, 100, 800, 600}, {450, 100}, {120, 400}},
        {"room for both only when the main window moves", {171, 100, 942, 600}, {4, 100}, {996, 400}},
        {"no room for both", {78, 100, 1124, 600}, {0, 100}, {1000, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BesidePlacement place = PlaceBeside(c.main, scanner, c.main.top() + 300, 50, area);
        EXPECT_EQ(place.main, c.mainAfter);
        EXPECT_EQ(place.scanner, c.scanner);
    }
    // The scanner's top stays on the screen.
    EXPECT_EQ(PlaceBeside({0, 500, 800, 300}, scanner, 750, 50, area).scanner.y(), 590);
}

} // namespace
} // namespace kasse
