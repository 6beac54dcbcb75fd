// The window as a trainer drives it in front of a class: by keyboard alone, with every
// message in the class's language, on a projector's screen.

#include "app/debug_window.h"
#include "app/mass_window.h"
#include "app/rate_editor.h"
#include "app/scan_window.h"
#include "app/time_window.h"
#include "gui_driver.h"
#include "temp_dir.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>

namespace kasse {
namespace {

namespace fs = std::filesystem;

class TrainerTest : public ::testing::Test
{
protected:
    TVuziVuz& Start(const char* language = "Deutsch")
    {
        m_program = std::make_unique<gui::RunningProgram>(m_dir);
        EXPECT_TRUE(m_program->Created()) << m_program->CreateStatus().error();
        EXPECT_TRUE(m_program->WaitReady());
        m_program->Get().ApplyLanguage(language);
        TVuziVuz& main = m_program->Main();
        main.show();
        main.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&main));
        return main;
    }
    template <typename T>
    T* Find(const char* name)
    {
        auto* found = m_program->Main().findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    const AppWindows& Windows() { return m_program->Get().Windows(); }
    QString Note()
    {
        return Find<QLabel>("BookingNote")->isVisible() ? Find<QLabel>("BookingNote")->text() : QString();
    }

    test::TempDir m_scratch{"kasse-trainer"};
    fs::path m_dir = m_scratch.Path() / "kasse";
    std::unique_ptr<gui::RunningProgram> m_program;
};

// Tab and Shift+Tab were swallowed in the number fields, and the next key typed went into
// the field left behind: a price field became "19995" after 1999, Tab, 5.
TEST_F(TrainerTest, TabAndShiftTabLeaveEveryNumberField)
{
    TVuziVuz& main = Start();
    main.ToggleBookingLinePanel();
    for (const char* name : {"SpezMenge", "Pr1", "Pr2", "Pr3", "Pr4", "Pr5", "Pr6", "StkMemo"}) {
        SCOPED_TRACE(name);
        auto* field = Find<QLineEdit>(name);
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
        field->clear();
        QTest::keyClicks(field, QStringLiteral("1999"));
        const QString typed = field->text();
        ASSERT_FALSE(typed.isEmpty());

        QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_FALSE(field->hasFocus()) << "Tab stayed in the field";
        QWidget* next = QApplication::focusWidget();
        ASSERT_NE(next, nullptr);
        if (auto* edit = qobject_cast<QLineEdit*>(next); edit && !edit->isReadOnly())
            QTest::keyClicks(next, QStringLiteral("5"));
        EXPECT_EQ(field->text(), typed) << "the next key went into the field left behind";

        QTest::keyClick(next, Qt::Key_Backtab);
        EXPECT_TRUE(field->hasFocus()) << "Shift+Tab did not come back";
        field->clear();
    }
}

// In the rate editor Return on the focused Ok did nothing; Escape closed neither the rate
// editor, the scanner nor the time window.
TEST_F(TrainerTest, ReturnPressesTheButtonAndEscapeClosesTheToolWindows)
{
    Start();
    TFormUStS* rates = Windows().rates;
    QSignalSpy accepted(rates, &TFormUStS::ratesAccepted);
    rates->ShowFor({"1900", "0700", "1900", "0000", "1070", "0550"}, false);
    auto* ok = rates->findChild<QPushButton*>(QStringLiteral("OkButton"));
    ok->setFocus();
    QTest::keyClick(ok, Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_FALSE(rates->isVisible());

    // Return in a rate takes them as Ok does; Escape leaves them as Cancel does.
    rates->ShowFor({"1900", "0700", "1900", "0000", "1070", "0550"}, false);
    auto* rate = rates->findChild<QLineEdit*>(QStringLiteral("USS1"));
    QTest::keyClick(rate, Qt::Key_Enter);
    EXPECT_EQ(accepted.count(), 2);
    rates->ShowFor({"1900", "0700", "1900", "0000", "1070", "0550"}, false);
    QTest::keyClick(rates->findChild<QLineEdit*>(QStringLiteral("USS1")), Qt::Key_Escape);
    EXPECT_FALSE(rates->isVisible());
    EXPECT_EQ(accepted.count(), 2);

    const std::vector<QWidget*> windows = {Windows().scanner, Windows().time, Windows().mass,
                                           Windows().debug};
    // Ticked as their menu entries tick them when they open.
    for (const char* action : {"Zeit1", "Debug1"})
        Find<QAction>(action)->setChecked(true);
    for (QWidget* window : windows) {
        SCOPED_TRACE(window->objectName().toStdString());
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(window->isVisible());
    }
    EXPECT_FALSE(Windows().scanner->Armed()) << "closed as its close box closes it";
    // The menu ticks of the windows it closed follow (the time window's stayed on, so the
    // next click only removed the tick).
    for (const char* action : {"Zeit1", "Debug1"})
        EXPECT_FALSE(Find<QAction>(action)->isChecked()) << action;

    // A focused button takes Return as it takes Space.
    TScanForm* scanner = Windows().scanner;
    scanner->ScannerArm();
    scanner->show();
    scanner->ScannerHit();
    auto* reset = scanner->findChild<QPushButton*>(QStringLiteral("ResetButton"));
    ASSERT_TRUE(reset->isVisible());
    reset->setFocus();
    QTest::keyClick(reset, Qt::Key_Return);
    EXPECT_TRUE(scanner->Armed());
    scanner->close();
}

// In the main window Return on a button reached with Tab did nothing (Qt gives Return to
// buttons in dialogs only): a sale could be summed with Return but not cashed.
TEST_F(TrainerTest, ReturnPressesTheMainWindowsFocusedButton)
{
    TVuziVuz& main = Start();
    QListView* list = gui::ProductList(main);
    list->setFocus();
    gui::SelectProduct(list, 1);
    QTest::keyClick(list, Qt::Key_Insert);
    for (const char* name : {"SumButton", "KassButton"}) {
        SCOPED_TRACE(name);
        auto* button = Find<QPushButton>(name);
        ASSERT_TRUE(button->isEnabled());
        button->setFocus();
        QSignalSpy clicked(button, &QPushButton::clicked);
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_EQ(clicked.count(), 1);
    }
    EXPECT_TRUE(m_program->Session().Sale().ReceiptClosed());
}

struct LanguageCase
{
    const char* language;
    const char* notANumber;      // text 91 with '-'
    const char* notAWholeNumber; // text 92 with '-'
    const char* listEnd;         // a bad price in a product list
};

class TrainerLanguageTest : public TrainerTest, public ::testing::WithParamInterface<LanguageCase>
{
};

// A quantity or price "-" was told "'-' is not a valid floating point value" in every
// language, so was a field of the mass window and a bad price of a loaded product list.
TEST_P(TrainerLanguageTest, ConversionMessagesAreInTheInterfaceLanguage)
{
    const LanguageCase& c = GetParam();
    TVuziVuz& main = Start(c.language);
    main.ToggleBookingLinePanel();

    auto* price = Find<QLineEdit>("Pr1");
    price->setFocus();
    QTest::keyClicks(price, QStringLiteral("-+"));
    EXPECT_EQ(Note().toStdString(), c.notAWholeNumber);

    price->clear();
    QTest::keyClicks(price, QStringLiteral("250"));
    auto* quantity = Find<QLineEdit>("SpezMenge");
    quantity->setFocus();
    QTest::keyClicks(quantity, QStringLiteral("-"));
    Find<QPushButton>("SpezAddButton")->click();
    EXPECT_EQ(Note().toStdString(), c.notANumber);

    // The mass window: the field's caption, then the same message.
    TMassTransForm* mass = Windows().mass;
    mass->show();
    auto* count = mass->findChild<QLineEdit*>(QStringLiteral("kTrEdit"));
    count->setText(QStringLiteral("12a"));
    mass->findChild<QPushButton*>(QStringLiteral("maStart"))->click();
    auto* box = mass->findChild<QMessageBox*>(QStringLiteral("MassErrorBox"));
    ASSERT_NE(box, nullptr);
    const QString caption = mass->findChild<QLabel*>(QStringLiteral("kTrLabel"))->text().trimmed();
    const std::string expected = caption.toStdString() + ": " +
                                 QString::fromUtf8(c.notAWholeNumber)
                                     .replace(QStringLiteral("-"), QStringLiteral("12a"))
                                     .toStdString();
    EXPECT_EQ(box->text().toStdString(), expected);
    box->close();
    mass->hide();

    // A product list with a price that is not a number: the ones before it are listed.
    const fs::path list = m_scratch.Path() / "bad.xml";
    std::ofstream(list) << "<itemList><item><name>Brot</name><price1>250</price1></item>"
                           "<item><name>Milch</name><price1>1,29</price1></item></itemList>";
    QStringList messages;
    MainWindowDialogs dialogs;
    dialogs.openProductList = [&](const QString&) { return QString::fromStdString(list.string()); };
    dialogs.message = [&](const QString& text, const QString&) { messages << text; };
    main.SetDialogs(dialogs);
    Find<QAction>("ffnen1")->trigger();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].endsWith(QString::fromUtf8(c.listEnd))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Milch"))) << messages[0].toStdString();
    EXPECT_EQ(gui::ProductCount(gui::ProductList(main)), 1);
    EXPECT_EQ(gui::ProductName(gui::ProductList(main), 0), QStringLiteral("Brot"));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, TrainerLanguageTest,
    ::testing::Values(
        LanguageCase{"Deutsch", "'-' ist keine gültige Zahl.", "'-' ist keine gültige ganze Zahl.",
                     "Element price1: '1,29' ist keine gültige ganze Zahl."},
        LanguageCase{"English", "'-' is not a valid number.", "'-' is not a valid whole number.",
                     "element price1: '1,29' is not a valid whole number."},
        LanguageCase{"Francais", "« - » n'est pas un nombre valide.",
                     "« - » n'est pas un nombre entier valide.",
                     "élément price1 : '1,29' n'est pas un nombre entier valide."},
        LanguageCase{"Polish", "„-” nie jest prawidłową liczbą.", "„-” nie jest prawidłową liczbą całkowitą.",
                     "element price1: '1,29' nie jest prawidłową liczbą całkowitą."}),
    [](const auto& test) { return std::string(test.param.language); });

} // namespace
} // namespace kasse
