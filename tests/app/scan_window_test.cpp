// The scanner: which URL a read takes (the code on screen first, the remembered one when
// the picture cannot be read), what it opens in each mode, and its waiting and read states.

#include "app/qr_image.h"
#include "app/scan_window.h"
#include "temp_dir.h"

#include <QCursor>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kasse {
namespace {

namespace fs = std::filesystem;

// Expected after "Reset" in a window that stayed open; opening the window shows the language's
// text instead.
const QString kArmPrompt = QStringLiteral("Mauszeiger über den OR-Code des Belegs zentrieren");
const std::string kShownUrl = "http://127.0.0.1:8470/verify.php?t1=AAECAwQFBgcICQ";
const std::string kRememberedUrl = "http://127.0.0.1:8470/verify.php?t1=remembered";

QImage ShownCode(const std::string& url)
{
    return DrawQrSymbol(*EncodeQr(url), 3);
}

// A white image: what the receipt image gives before any sale.
QImage Blank()
{
    // Has a size but no code in it, unlike the null QImage of the "no picture at all" case; both
    // have to lead to the remembered URL.
    QImage image(120, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// Searches the whole widget tree by object name. A missing child is recorded as a failure but does
// not stop the test, because ASSERT cannot be used in a function that returns a value; the caller
// then gets null.
template <typename T>
T* Child(const QWidget& window, const char* name)
{
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// A scanner with its outside calls recorded instead of made.
struct Scanner
{
    Scanner()
    {
        form.SetSources([this] { return codeImage; }, [this] { return lastUrl; },
                        [this](int n) {
                            return languageHasAll || n == 75 || n == 79 ? QStringLiteral("Text %1").arg(n)
                                                                        : QString();
                        });
        form.SetUrlOpener([this](const QUrl& url, const std::function<void()>& failed) {
            opened.push_back(url.toString().toStdString());
            if (!openWorks)
                failed();
        });
        form.SetMessage([this](const QString& text) { messages.push_back(text); });
        form.SetScreenGrab([](QScreen*, const QRect&) { return QPixmap(); });
    }

    // Splitting keeps empty parts, so a read without a URL still gives two lines: an empty one and
    // the note.
    QStringList MemoLines() const { return Child<QPlainTextEdit>(form, "Memo1")->toPlainText().split('\n'); }
    QFrame* Frame() const { return Child<QFrame>(form, "Shape1"); }
    QColor FrameColor() const { return Frame()->palette().color(QPalette::Window); }
    QPushButton* Reset() const { return Child<QPushButton>(form, "ResetButton"); }
    QTimer* Blink() const { return form.findChild<QTimer*>(QStringLiteral("BlinkTimer")); }
    QTimer* LiveView() const { return form.findChild<QTimer*>(QStringLiteral("Timer1")); }

    TScanForm form;
    // The language has every text; otherwise only the prompt and the browser failure,
    // and the memo's notes are the built-in German ones.
    bool languageHasAll = false;
    QImage codeImage;
    std::string lastUrl;
    bool openWorks = true;
    std::vector<std::string> opened;
    QStringList messages;
};

TEST(ScanWindow, ReadTakesTheShownCodeElseTheRememberedUrl)
{
    const struct
    {
        const char* what;
        bool web;
        QImage image;
        std::string lastUrl;
        std::string url; // Memo1's first line
        QString note;
        bool opens;
    } cases[] = {
        {"web, code readable", true, ShownCode(kShownUrl), kRememberedUrl, kShownUrl,
         "(aus dem Bild gelesen)", true},
        {"content only, code readable", false, ShownCode(kShownUrl), kRememberedUrl, kShownUrl,
         "(aus dem Bild gelesen)", false},
        {"web, blank picture", true, Blank(), kRememberedUrl, kRememberedUrl, "(letzte Verifikations-URL)",
         true},
        {"content only, blank picture", false, Blank(), kRememberedUrl, kRememberedUrl,
         "(letzte Verifikations-URL)", false},
        {"web, no picture at all", true, QImage(), kRememberedUrl, kRememberedUrl,
         "(letzte Verifikations-URL)", true},
        {"web, nothing secured yet", true, Blank(), "", "", "(keine Verifikations-URL)", false},
        {"content only, nothing secured yet", false, Blank(), "", "", "(keine Verifikations-URL)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scanner s;
        s.codeImage = c.image;
        s.lastUrl = c.lastUrl;
        Child<QRadioButton>(s.form, c.web ? "WebRadioButton" : "RadioButton3")->setChecked(true);
        s.form.ScannerArm();
        ASSERT_TRUE(s.form.Armed());
        s.form.ScannerHit();

        EXPECT_FALSE(s.form.Armed());
        const QStringList lines = s.MemoLines();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0].toStdString(), c.url);
        EXPECT_EQ(lines[1], c.note);
        EXPECT_EQ(s.opened, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        EXPECT_TRUE(s.messages.isEmpty());
        EXPECT_EQ(s.FrameColor(), QColor(Qt::green));
        EXPECT_FALSE(s.Frame()->isHidden());
        EXPECT_FALSE(s.Blink()->isActive());
        EXPECT_FALSE(s.Reset()->isHidden());
        EXPECT_TRUE(s.LiveView()->isActive()); // the view keeps running after a read

        // Further moves over the code do nothing until "Reset", whatever the sources say now.
        s.codeImage = ShownCode(kRememberedUrl + "x");
        s.lastUrl = "http://elsewhere";
        s.form.ScannerHit();
        EXPECT_EQ(s.MemoLines(), lines);
        EXPECT_EQ(s.opened.size(), c.opens ? 1U : 0U);

        // In the interface language where the language file has the note.
        s.languageHasAll = true;
        s.form.ScannerArm();
        s.form.ScannerHit();
        EXPECT_TRUE(s.MemoLines().last().startsWith(QStringLiteral("Text 1")))
            << s.MemoLines().last().toStdString();
    }
}

// The state before the first arming: red frame, no "Reset", an empty memo and no live view. The
// readable picture makes sure that only the missing arming holds the read back.
TEST(ScanWindow, NeverArmedReadsNothing)
{
    Scanner s;
    s.codeImage = ShownCode(kShownUrl);
    s.form.ScannerHit();
    EXPECT_FALSE(s.form.Armed());
    EXPECT_TRUE(s.opened.empty());
    EXPECT_EQ(Child<QPlainTextEdit>(s.form, "Memo1")->toPlainText(), QString());
    EXPECT_TRUE(s.Reset()->isHidden());
    EXPECT_EQ(s.FrameColor(), QColor(Qt::red));
    EXPECT_FALSE(s.LiveView()->isActive());
}

TEST(ScanWindow, BrowserFailureIsToldAndTheReadStands)
{
    Scanner s;
    // No mode is chosen here, so the test also relies on a new form starting in web mode.
    s.codeImage = ShownCode(kShownUrl);
    s.openWorks = false;
    s.form.ScannerArm();
    s.form.ScannerHit();
    EXPECT_EQ(s.opened, std::vector<std::string>{kShownUrl});
    // Text 79 is told exactly once. The failure does not undo the read: the memo, the green frame
    // and "Reset" stay, and the scanner does not arm itself again.
    EXPECT_EQ(s.messages, QStringList{QStringLiteral("Text 79")}); // the language's text
    EXPECT_EQ(s.MemoLines().value(0).toStdString(), kShownUrl);
    EXPECT_FALSE(s.Reset()->isHidden());
    EXPECT_EQ(s.FrameColor(), QColor(Qt::green));
}

// The menu command arms and then shows; "Reset" arms the shown window; closing disarms,
// and the next opening shows the language's prompt again.
TEST(ScanWindow, ShowResetCloseCycle)
{
    Scanner s;
    s.codeImage = ShownCode(kShownUrl);
    auto* memo = Child<QPlainTextEdit>(s.form, "Memo1");
    s.form.ScannerArm();
    s.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.form));
    // Opening the window puts text 75 in the memo, although it was armed before it was shown.
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("Text 75"));
    EXPECT_TRUE(s.form.Armed());
    EXPECT_EQ(s.FrameColor(), QColor(Qt::red));

    // Waiting: the frame blinks.
    const bool frameShown = !s.Frame()->isHidden();
    // The blink may be in either phase at the start, so the test waits for the opposite one: a
    // frame shown at first has to become hidden, and the other way round.
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.Frame()->isHidden() == frameShown; }, 1000));

    s.form.ScannerHit();
    ASSERT_FALSE(s.Reset()->isHidden());
    QTest::mouseClick(s.Reset(), Qt::LeftButton);
    EXPECT_TRUE(s.form.Armed());
    EXPECT_EQ(memo->toPlainText(), kArmPrompt); // the built-in prompt: the window stayed shown
    EXPECT_EQ(s.FrameColor(), QColor(Qt::red));
    EXPECT_TRUE(s.Blink()->isActive());
    EXPECT_TRUE(s.LiveView()->isActive());
    EXPECT_TRUE(s.Reset()->isHidden());
    s.form.ScannerHit();
    // One page for each armed read: the first hit and the one after "Reset".
    EXPECT_EQ(s.opened.size(), 2U);

    // The hit before has disarmed the scanner, so it is armed again; otherwise the checks after
    // closing would hold even if closing did nothing.
    s.form.ScannerArm();
    s.form.close();
    EXPECT_FALSE(s.form.Armed());
    EXPECT_FALSE(s.LiveView()->isActive());
    s.form.ScannerHit();
    EXPECT_EQ(s.opened.size(), 2U);

    s.form.ScannerArm();
    s.form.show();
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("Text 75"));
    EXPECT_TRUE(s.form.Armed());
    EXPECT_EQ(s.FrameColor(), QColor(Qt::red));
}

// The browser is started through xdg-open, whose exit status tells whether a browser
// took the page: a stand-in on PATH answers as xdg-open would.
TEST(ScanWindow, ABrowserThatCannotBeStartedIsTold)
{
    const struct
    {
        const char* what;
        const char* exitStatus; // none: no xdg-open on PATH
        bool told;
    } cases[] = {
        {"browser opened", "0", false},
        {"no browser found", "3", true},
        {"xdg-open missing", nullptr, true},
    };
    // The environment belongs to the whole process, so both values are kept and put back at the
    // end. The loop uses only EXPECT checks, which do not return early and skip that.
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    qunsetenv("BROWSER");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir bin;
        const fs::path asked = bin.Path() / "asked";
        if (c.exitStatus) {
            // PATH will hold nothing but this directory, so the script names its shell by full
            // path and otherwise uses only printf and exit, which the shell has built in. It
            // writes down the URL before it exits.
            const fs::path script =
                bin.Write("xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + asked.string() + "'\nexit " +
                                          c.exitStatus + "\n");
            // Without the execute permission the file would not be started, and the case would
            // look like a missing xdg-open.
            fs::permissions(script, fs::perms::owner_all);
        }
        // Replaces PATH instead of extending it, so that an xdg-open installed on the machine is
        // not found. In the last case the directory is empty.
        qputenv("PATH", QByteArray::fromStdString(bin.Path().string()));

        // No URL opener is set here, unlike in Scanner, so the form's own way of starting the
        // browser is tested.
        TScanForm form;
        QStringList messages;
        form.SetSources([] { return ShownCode(kShownUrl); }, [] { return std::string(); },
                        [](int n) { return QStringLiteral("Text %1").arg(n); });
        form.SetMessage([&](const QString& text) { messages.push_back(text); });
        form.SetScreenGrab([](QScreen*, const QRect&) { return QPixmap(); });
        form.ScannerArm();
        form.ScannerHit();

        if (c.told) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 5000));
        } else {
            // That no message comes can only be judged once the script has ended. The file shows
            // that it was started; the wait after it covers its exit and the time until the form
            // notices.
            EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(asked); }, 5000));
            QTest::qWait(500); // the opener's end is seen within a few tenths
        }
        EXPECT_EQ(messages, c.told ? QStringList{QStringLiteral("Text 79")} : QStringList{});
        // The script writes before it exits, so the file is complete by now: either the message
        // has followed the exit, or the extra wait has passed.
        if (c.exitStatus) {
            std::ifstream in(asked);
            std::string url;
            std::getline(in, url);
            EXPECT_EQ(url, kShownUrl);
        }
    }
    qputenv("PATH", path);
    // An unset variable reads as a null array, a set but empty one does not, so BROWSER stays
    // unset if it was unset before.
    if (!browser.isNull())
        qputenv("BROWSER", browser);
}

// Asked to open beyond an edge, the window comes up wholly inside the screen's free area;
// where it fits it stays as asked.
TEST(ScanWindow, OpensWhollyOnTheScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    const struct
    {
        const char* what;
        // The position past the bottom still lies inside the area, ten pixels above its lower
        // edge; it is the window's height that reaches beyond. So the whole window has to be
        // fitted in, not just its corner.
        QPoint asked;
        bool staysAsAsked;
    } cases[] = {
        {"inside", area.topLeft() + QPoint(20, 30), true},
        {"past the right edge", QPoint(area.right() + 400, area.top() + 50), false},
        {"past the bottom", QPoint(area.left() + 10, area.bottom() - 10), false},
        {"above and left", area.topLeft() - QPoint(300, 200), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TScanForm form;
        form.SetScreenGrab([](QScreen*, const QRect&) { return QPixmap(); });
        form.move(c.asked);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // The frame geometry includes the title bar and borders, so these have to be on the screen
        // as well.
        EXPECT_TRUE(area.contains(form.frameGeometry()))
            << form.frameGeometry().x() << ", " << form.frameGeometry().y();
        if (c.staysAsAsked) {
            EXPECT_EQ(form.pos(), c.asked);
        }
        form.close();
    }
}

// The rectangle starts half a view left of and above the pointer and is then pushed back inside
// the screen. At most it starts at 800 - 85 = 715 and 600 - 86 = 514: the pointer at 760, 590
// would give 718, 547 and is held at 715, 514. At 5, 5 both values would be negative and become 0.
TEST(ScanWindow, SourceRectFollowsThePointerInsideTheScreen)
{
    const QSize view(85, 86);
    const QSize screen(800, 600);
    const struct
    {
        QPoint pointer;
        QRect source;
    } cases[] = {
        {{400, 300}, {358, 257, 85, 86}}, // 42 left, 43 up
        {{42, 43}, {0, 0, 85, 86}},       {{43, 44}, {1, 1, 85, 86}},       {{5, 5}, {0, 0, 85, 86}},
        {{757, 556}, {715, 513, 85, 86}}, // the last rectangle that fits whole
        {{760, 590}, {715, 514, 85, 86}}, {{799, 599}, {715, 514, 85, 86}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScanSourceRect(c.pointer, view, screen), c.source)
            << c.pointer.x() << ", " << c.pointer.y();
    // An even width has an exact half, an odd one rounds its half to even.
    EXPECT_EQ(ScanSourceRect({100, 100}, {84, 87}, screen), QRect(58, 56, 84, 87));
}

TEST(ScanWindow, LiveViewShowsTheAreaWithACrossOrSaysItCannot)
{
    Scanner s;
    s.form.move(600, 400); // away from the pointer positions below
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QPoint pointer = screen->geometry().topLeft() + QPoint(200, 150);
    QCursor::setPos(pointer);
    // Some platforms ignore a request to move the pointer. The expected rectangle depends on its
    // position, so the test is skipped there.
    if (QCursor::pos() != pointer)
        GTEST_SKIP() << "the platform does not move the pointer";

    std::vector<QRect> asked;
    bool allow = false;
    // Records each request, and refuses the capture until allow is set.
    s.form.SetScreenGrab([&](QScreen*, const QRect& rect) {
        asked.push_back(rect);
        if (!allow)
            return QPixmap();
        QPixmap white(rect.size());
        white.fill(Qt::white);
        return white;
    });
    auto* view = Child<QLabel>(s.form, "Image1");
    s.form.ScannerArm();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.empty(); }, 1000));
    // Counted from the screen's own corner, not the desktop's: 200 - 42 = 158 and 150 - 43 = 107.
    EXPECT_EQ(asked.front(), QRect(158, 107, 85, 86));
    EXPECT_EQ(view->text(), QStringLiteral("Bildschirmaufnahme hier nicht möglich"));

    allow = true;
    // The view recovers by itself at a later tick, without being armed again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->pixmap().isNull(); }, 1000));
    const QImage shown = view->pixmap().toImage();
    ASSERT_EQ(shown.size(), QSize(85, 86));
    // The cross at the pointer (42, 43 into the view), a quarter of the view each way.
    const QRgb red = qRgb(255, 0, 0);
    const QRgb white = qRgb(255, 255, 255);
    // A quarter of 85 and of 86 both come to 21 in whole pixels. The pixel at distance 21 still
    // belongs to the cross and the one at 22 no longer does, which fixes the length of the arms
    // exactly.
    EXPECT_EQ(shown.pixel(42, 43), red);
    EXPECT_EQ(shown.pixel(42 - 21, 43), red);
    EXPECT_EQ(shown.pixel(42 + 21, 43), red);
    EXPECT_EQ(shown.pixel(42 - 22, 43), white);
    EXPECT_EQ(shown.pixel(42, 43 - 21), red);
    EXPECT_EQ(shown.pixel(42, 43 + 21), red);
    EXPECT_EQ(shown.pixel(42, 43 + 22), white);
    EXPECT_EQ(shown.pixel(0, 0), white);

    // Over the view itself nothing is copied.
    QCursor::setPos(view->mapToGlobal(QPoint(10, 10)));
    // Counted after the pointer has moved but before the event loop runs again, so each further
    // request would come from the new position.
    const std::size_t before = asked.size();
    QTest::qWait(350);
    EXPECT_EQ(asked.size(), before);
    s.form.close();
}

} // namespace
} // namespace kasse
