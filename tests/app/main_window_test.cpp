// The main window driven as an operator drives it: keys, mouse, menus and dialogs,
// against the built-in module in a data folder of the test's own.

#include "app/card_error_dialog.h"
#include "app/card_monitor_window.h"
#include "app/debug_window.h"
#include "app/function_monitor_window.h"
#include "app/language.h"
#include "app/mass_window.h"
#include "app/qt_text.h"
#include "app/rate_editor.h"
#include "app/scan_window.h"
#include "app/stop_signal_watch.h"
#include "card/card_monitor_log.h"
#include "core/amounts.h"
#include "core/text_codec.h"
#include "gui_driver.h"
#include "output/cups_printer.h"
#include "output/escpos.h"
#include "products/product_list_writer.h"
#include "session/lang_file.h"
#include "session/settings.h"
#include "temp_dir.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTextBlock>

#include <QScrollBar>

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace kasse {
namespace {

namespace fs = std::filesystem;

// Fixture for every test that drives the window. Each test has its own scratch folder, and Start()
// runs the program on the "kasse" folder inside it. That folder outlives any one program, so a
// test can end the program, change or read its files (Journal, cfg, ZEM) and start again on the
// same data.
class MainWindowTest : public ::testing::Test
{
protected:
    // Builds the program and waits for the module check to end; the driver's timer answers PIN
    // dialogs with `pin` meanwhile, and an empty `pin` presses Esc. A gtest ASSERT needs a void
    // function, so failures are reported with EXPECT and the program is returned either way.
    gui::RunningProgram& Start(std::string pin = "123456")
    {
        // The new program is built before the assignment destroys the one held so far. A test that
        // restarts on the same folder therefore resets m_program first, or two programs would have
        // the folder open at once.
        m_program = std::make_unique<gui::RunningProgram>(m_dir, std::move(pin));
        EXPECT_TRUE(m_program->Created()) << m_program->CreateStatus().error();
        EXPECT_TRUE(m_program->WaitReady());
        return *m_program;
    }

    // Searches the main window's children, at every depth, by type and object name. The type
    // matters: USS1 is a QLabel here and a QLineEdit in the rate editor. Controls of the other
    // windows are looked up through Windows(). An unknown name is reported and returned as null,
    // so the caller must use a name that exists.
    template <typename T>
    T* Find(const char* name)
    {
        auto* found = m_program->Main().findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QListView* List() { return Find<QListView>("ProdListSel"); }
    QStringList MemoLines()
    {
        return Find<QPlainTextEdit>("BelegMemo")->toPlainText().split(QLatin1Char('\n'));
    }
    // Fires a menu entry by its object name without opening the menu, so the tests do not depend
    // on translated captions.
    void Trigger(const char* action) { Find<QAction>(action)->trigger(); }

    // Joins the bytes of all files in the Journal folder. The order of a directory listing is not
    // defined, so only what stands within one file has a dependable order. The tests count tags or
    // look for them rather than compare the whole text.
    std::string JournalText()
    {
        std::string all;
        for (const auto& entry : fs::directory_iterator(m_dir / "Journal")) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }

    // A data folder the program makes afresh; the program ends before it is removed.
    test::TempDir m_scratch{"kasse-gui"};
    // The program gets a folder below the scratch folder, which leaves room beside it for files it
    // must not see as its own, such as the copied module state.
    fs::path m_dir = m_scratch.Path() / "kasse";
    // Stays declared after the folder: members are destroyed in reverse order, which is what ends
    // the program while its folder still exists.
    std::unique_ptr<gui::RunningProgram> m_program;
};

// The whole sale by keyboard, all keys sent to the product list: Insert books, minus gives the
// discount, the first Return writes the sum and the second cashes out. The receipt grows from 1
// line to 3 with the product and to 4 with the discount.
TEST_F(MainWindowTest, KeyboardSaleEndsInASignedJournalledReceipt)
{
    Start();
    TVuziVuz& window = m_program->Main();
    QListView* list = List();
    auto* quantity = Find<QLineEdit>("StkMemo");
    list->setFocus();
    gui::SelectProduct(list, 2);
    // The digit check below means something only if the field starts at "1", hence ASSERT.
    ASSERT_EQ(quantity->text(), QStringLiteral("1"));

    // The first digit after a fresh selection replaces the program's "1".
    QTest::keyClick(list, '2');
    // Replacing gives "2"; a digit added to the old text would give "12" or "21".
    EXPECT_EQ(quantity->text(), QStringLiteral("2"));
    EXPECT_FALSE(window.QuantityFresh());
    QTest::keyClick(list, Qt::Key_Insert);
    const QString name = gui::ProductName(list, 2);
    QStringList lines = MemoLines();
    // Checked before lines[1] and lines[2] are read, since an index past the end of a QStringList
    // is not allowed.
    ASSERT_EQ(lines.size(), 3);
    // Only the first 20 characters are compared, so a name line that is cut or filled up after
    // them still matches.
    EXPECT_TRUE(lines[1].startsWith(name.left(20))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral(" 2 "))) << lines[2].toStdString();
    // A booking puts the quantity back to "1", so the next product does not inherit the 2.
    EXPECT_EQ(quantity->text(), QStringLiteral("1"));
    EXPECT_TRUE(Find<QWidget>("RabABox")->isVisible());

    QTest::keyClick(list, '-');
    lines = MemoLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Rabatt"))) << lines[3].toStdString();
    // The discount box is there after a product booking and goes once the discount is given, so
    // the same booking cannot be discounted twice from it.
    EXPECT_FALSE(Find<QWidget>("RabABox")->isVisible());

    QTest::keyClick(list, Qt::Key_Return);
    // Cashing out is offered only once a sum stands on the receipt; the first Return has just
    // written it.
    EXPECT_TRUE(Find<QPushButton>("KassButton")->isEnabled());
    QTest::keyClick(list, Qt::Key_Return);

    // ReceiptClosed() is true after the cash-out and also before the first booking; in between, a
    // sale is open.
    EXPECT_TRUE(m_program->Session().Sale().ReceiptClosed());
    EXPECT_FALSE(Find<QPushButton>("KassButton")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("SumButton")->isEnabled());
    EXPECT_FALSE(m_program->Session().LastVerifyUrl().empty());
    EXPECT_GT(MemoLines().size(), 10);
    // The journal is read while the program still runs, so the record must have reached the file
    // by the end of the cash-out, not just when the program closes.
    const std::string journal = JournalText();
    EXPECT_NE(journal.find("<transactionResponse>"), std::string::npos);
    EXPECT_NE(journal.find("<seqNoTransaction>"), std::string::npos);
}

// A booking with quantity 3 takes two receipt lines, and either of them must stand for the product
// when Delete is pressed. The cancelled booking is not removed: its two lines are written again at
// the end, with the amount negated.
TEST_F(MainWindowTest, DeleteOnTheContinuationLineCancelsThatProduct)
{
    Start();
    QListView* list = List();
    list->setFocus();
    gui::SelectProduct(list, 1);
    QTest::keyClicks(list, QStringLiteral("3"));
    QTest::keyClick(list, Qt::Key_Insert);
    gui::SelectProduct(list, 4);
    QTest::keyClick(list, Qt::Key_Insert);
    ASSERT_EQ(MemoLines().size(), 4);

    auto* memo = Find<QPlainTextEdit>("BelegMemo");
    // Blocks count from 0, so block 2 is the quantity line under the first product's name. The
    // cursor in the receipt chooses the product, although the key itself goes to the list.
    QTextCursor cursor(memo->document()->findBlockByNumber(2));
    memo->setTextCursor(cursor);
    QTest::keyClick(list, Qt::Key_Delete);

    const QStringList lines = MemoLines();
    // The cancellation adds a name line and a quantity line, 4 + 2 = 6, at indexes 4 and 5.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[4], lines[1]) << "the name line of the cancelled product";
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral(" 3 x "))) << lines[5].toStdString();
    EXPECT_TRUE(lines[5].trimmed().endsWith(QStringLiteral("€"))) << lines[5].toStdString();
    EXPECT_TRUE(lines[5].contains(QStringLiteral("-"))) << lines[5].toStdString();
    EXPECT_FALSE(Find<QWidget>("StornoButton")->isVisible());
}

// A receipt line clicked and Delete after Summe: the window cashed out the new total
// under the old "Summe" line. The storno turns Kassieren off until Enter writes the sum.
TEST_F(MainWindowTest, StornoAfterSummeWaitsForANewSumBeforeCashingOut)
{
    Start();
    QListView* list = List();
    list->setFocus();
    gui::SelectProduct(list, 0);
    QTest::keyClick(list, Qt::Key_Insert);
    gui::SelectProduct(list, 3);
    QTest::keyClick(list, Qt::Key_Insert);
    QTest::keyClick(list, Qt::Key_Return);
    // The starting point of the test: cashing out is possible, so the button going off below is
    // the work of the cancellation alone.
    ASSERT_TRUE(Find<QPushButton>("KassButton")->isEnabled());

    auto* memo = Find<QPlainTextEdit>("BelegMemo");
    // Block 1 is the first product's only line, as it was booked with quantity 1.
    memo->setTextCursor(QTextCursor(memo->document()->findBlockByNumber(1)));
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_FALSE(Find<QPushButton>("KassButton")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("SumButton")->isEnabled());

    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(Find<QPushButton>("KassButton")->isEnabled()) << "the new sum is shown";
    // The receipt now holds two lines that begin with "Summe", the one before the cancellation and
    // the one after. Each match overwrites the last, so the newer sum remains. The negative
    // section indexes count from the right and take the last two fields between spaces.
    QString lastSum;
    for (const QString& line : MemoLines()) {
        if (line.startsWith(QStringLiteral("Summe")))
            lastSum = line.section(QLatin1Char(' '), -2, -1).trimmed();
    }
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(m_program->Session().Sale().ReceiptClosed());

    // The signed total is the sum of the containers' turnover in the journal record.
    const std::string journal = JournalText();
    // The closing bracket belongs to the search: it keeps tags such as <transactionEncoded> from
    // matching.
    const std::size_t sale = journal.find("<transaction>");
    ASSERT_NE(sale, std::string::npos);
    // Adds up each turnover up to the end of this transaction. The 10 skips the length of
    // "<turnover>", and stoll stops at the next "<": "<turnover>250</turnover>" adds 250.
    long long cents = 0;
    for (std::size_t at = journal.find("<turnover>", sale);
         at != std::string::npos && at < journal.find("</transaction>", sale);
         at = journal.find("<turnover>", at + 1))
        cents += std::stoll(journal.substr(at + 10));
    // The first byte of the formatted amount is left out of the comparison; the printed sum was
    // trimmed and has nothing in its place.
    EXPECT_EQ(lastSum.toStdString(), Cp1252ToUtf8(FormatCents(cents)).substr(1)) << journal;
}

// A quantity the item record cannot carry was printed on the receipt but left out of the
// sum and the signed record; now nothing is booked and the status bar says why.
TEST_F(MainWindowTest, AQuantityTheRecordCannotCarryBooksNothing)
{
    Start();
    QListView* list = List();
    gui::SelectProduct(list, 0);
    const QStringList before = MemoLines();
    // Set directly rather than typed. The text has 17 characters: the sign, nine digits, the comma
    // and six decimals, one more than the 16 the note allows.
    Find<QLineEdit>("StkMemo")->setText(QStringLiteral("-123456789,123456"));
    QTest::keyClick(list, Qt::Key_Insert);
    EXPECT_EQ(MemoLines(), before);
    // The refused booking must not open a sale either, so the receipt still counts as closed.
    EXPECT_TRUE(m_program->Session().Sale().ReceiptClosed());
    auto* note = Find<QLabel>("BookingNote");
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains(QStringLiteral("höchstens 16"))) << note->text().toStdString();
}

// The percentage field takes two digits and nothing else, so the window cannot ask for
// more than 99 % or a negative discount.
TEST_F(MainWindowTest, TheDiscountFieldHoldsTwoDigits)
{
    Start();
    QListView* list = List();
    gui::SelectProduct(list, 0);
    QTest::keyClick(list, Qt::Key_Insert);
    auto* percent = Find<QLineEdit>("RabA");
    // The old percentage is selected so that typing replaces it.
    percent->selectAll();
    // The minus is refused, 1 and 5 are taken, and the 0 finds two digits there already: "15"
    // remains.
    QTest::keyClicks(percent, QStringLiteral("-150"));
    EXPECT_EQ(percent->text(), QStringLiteral("15"));
    Find<QPushButton>("RabButton")->click();
    EXPECT_TRUE(MemoLines().back().startsWith(QStringLiteral("Rabatt"))) << MemoLines().back().toStdString();
    EXPECT_TRUE(MemoLines().back().contains(QStringLiteral("-"))) << MemoLines().back().toStdString();
}

// Booking errors stood for 8 s in English in the status bar; Polish letters were dropped
// on screen; Qt's own buttons spoke English. Each speaks the interface language now.
TEST_F(MainWindowTest, TheScreenSpeaksTheInterfaceLanguage)
{
    Start();
    // One row per language. The loop changes the language of one running program, so each row also
    // proves that nothing of the language before it stays on screen. An empty prompt skips the
    // scanner check.
    const struct
    {
        const char* language;
        QString note;   // the note for the quantity "1a"
        QString yes;    // Qt's own "Yes" button
        QString prompt; // a numbered text with letters Windows-1252 lacks, or none
    } cases[] = {
        {"Deutsch", QStringLiteral("'1a' ist keine gültige Zahl."), QStringLiteral("&Ja"), QString()},
        {"Francais", QStringLiteral("« 1a » n'est pas un nombre valide."), QStringLiteral("&Oui"), QString()},
        {"Polish", QStringLiteral("„1a” nie jest prawidłową liczbą."), QStringLiteral("&Tak"),
         QStringLiteral("Pokaż kod QR paragonu przed kamerą")},
        {"English", QStringLiteral("'1a' is not a valid number."), QStringLiteral("&Yes"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        m_program->Get().ApplyLanguage(c.language);
        QListView* list = List();
        gui::SelectProduct(list, 0);
        // "1a" is refused in each language, and the note quotes it back, so the expected texts
        // contain it.
        Find<QLineEdit>("StkMemo")->setText(QStringLiteral("1a"));
        QTest::keyClick(list, Qt::Key_Insert);
        auto* note = Find<QLabel>("BookingNote");
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), c.note);
        // Over the foot of the receipt, where the operator looks.
        const QRect memo = Find<QWidget>("BelegMemo")->geometry();
        // Both rectangles are in parent coordinates, so this comparison holds only while the note
        // and the receipt share one parent.
        EXPECT_TRUE(memo.contains(note->geometry())) << note->geometry().y();
        Find<QLineEdit>("StkMemo")->setText(QStringLiteral("1"));
        QTest::keyClick(list, Qt::Key_Insert);
        EXPECT_FALSE(note->isVisible()) << "a booking that went through takes the note away";
        // Drops the sale that the good booking opened, so the next language begins with no open
        // receipt.
        QTest::keyClick(list, Qt::Key_Escape);

        // Never shown: the caption of a standard button is set when the box is built, from the
        // translation then installed. The box must therefore be made after ApplyLanguage.
        QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), c.yes);
        if (!c.prompt.isEmpty()) {
            // The scanner's text is read while the window is shown; it holds Polish letters that
            // Windows-1252 would lose.
            auto* scanner = m_program->Get().Windows().scanner;
            scanner->show();
            EXPECT_EQ(scanner->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->toPlainText(), c.prompt);
            scanner->hide();
        }
    }
}

// Books an item typed by hand instead of one from the list. The plus key in a price field takes
// the place of a button, and the field it is pressed in decides the tax container.
TEST_F(MainWindowTest, PlusInAPriceFieldBooksTheSpecialItem)
{
    Start();
    m_program->Main().ToggleBookingLinePanel();
    Find<QLineEdit>("SpezBez")->setText(QStringLiteral("Pfand Kiste"));
    auto* price = Find<QLineEdit>("Pr2");
    price->setFocus();
    QTest::keyClicks(price, QStringLiteral("3x50")); // the letter is swallowed
    // Of the keys 3, x, 5 and 0 only the digits arrive, which makes a price of 350 cents.
    EXPECT_EQ(price->text(), QStringLiteral("350"));
    auto* quantity = Find<QLineEdit>("SpezMenge");
    // Entered with a point; the field shows it with a comma once the booking has been made.
    quantity->setText(QStringLiteral("1.5"));
    QTest::keyClick(price, '+');

    const QStringList lines = MemoLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Pfand Kiste")));
    // The price stood in Pr2, so the item is booked under letter B.
    EXPECT_TRUE(lines[2].contains(QStringLiteral(" B "))) << lines[2].toStdString();
    EXPECT_EQ(quantity->text(), QStringLiteral("1,5"));
}

// Three things hold after a refused quantity: the receipt is unchanged, no sale is open, and a
// note is shown. The wording is left to the language test, which compares it in full.
TEST_F(MainWindowTest, ABadQuantityBooksNothingAndSaysWhy)
{
    Start();
    QListView* list = List();
    gui::SelectProduct(list, 0);
    const QStringList before = MemoLines();
    Find<QLineEdit>("StkMemo")->setText(QStringLiteral("1a"));
    QTest::keyClick(list, Qt::Key_Insert);
    EXPECT_EQ(MemoLines(), before);
    EXPECT_TRUE(m_program->Session().Sale().ReceiptClosed());
    EXPECT_TRUE(Find<QLabel>("BookingNote")->isVisible());
    EXPECT_FALSE(Find<QLabel>("BookingNote")->text().isEmpty());
}

// The tax rates must not change under an open sale, or its lines would be reckoned with different
// rates. The test goes through the editor before, during and after a sale, and also sends changes
// straight to the disabled controls.
TEST_F(MainWindowTest, RateEditorIsReadOnlyDuringASale)
{
    Start();
    // The editor's controls are searched in its own window, because the main window has a label
    // that is named USS1 as well.
    auto* editor = m_program->Get().Windows().rates;
    auto* ok = editor->findChild<QPushButton*>(QStringLiteral("OkButton"));
    auto* rate1 = editor->findChild<QLineEdit*>(QStringLiteral("USS1"));

    Trigger("EditiereUStS1");
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(rate1->isEnabled());
    // isHidden() asks whether the button itself was hidden, whatever its window does, which is the
    // state the editor sets.
    EXPECT_FALSE(ok->isHidden());
    editor->hide();

    // A single booking is enough to open the sale; no sum is needed.
    gui::SelectProduct(List(), 0);
    QTest::keyClick(List(), Qt::Key_Insert);
    Trigger("EditiereUStS1");
    EXPECT_FALSE(rate1->isEnabled());
    EXPECT_TRUE(ok->isHidden());
    // Rates are four digits in hundredths of a percent: 1900 is 19.00 %.
    EXPECT_EQ(rate1->text(), QStringLiteral("1900"));
    // Whatever reaches the disabled controls, the sale keeps its tax settings.
    auto* exclusive = editor->findChild<QCheckBox*>(QStringLiteral("exSteuerBox"));
    // setChecked() also works on a disabled box and emits its signals, so the handler behind it
    // has to refuse the change and put the mark back.
    exclusive->setChecked(true);
    EXPECT_FALSE(m_program->Session().Sale().Exclusive());
    EXPECT_FALSE(exclusive->isChecked());
    rate1->setText(QStringLiteral("2000"));
    // click() is not held back by the button being hidden, so hiding alone would not protect the
    // rate; the handler must leave it at 1900.
    ok->click();
    EXPECT_EQ(m_program->Session().Sale().RateText(1), "1900");
    EXPECT_EQ(Find<QLabel>("USS1")->text(), QStringLiteral("1900"));
    editor->hide();

    // After the sale an edited rate reaches the panel and the next sale.
    QTest::keyClick(List(), Qt::Key_Escape);
    Trigger("EditiereUStS1");
    ASSERT_TRUE(rate1->isEnabled());
    // 2000 is 20.00 %. Once OK is clicked, the label in the main window shows it at once, without
    // a restart.
    rate1->setText(QStringLiteral("2000"));
    ok->click();
    EXPECT_EQ(Find<QLabel>("USS1")->text(), QStringLiteral("2000"));
    // Two digits are no rate: 20 would be 0.20 %.
    Trigger("EditiereUStS1");
    rate1->setText(QStringLiteral("20"));
    ok->click();
    // The refused entry changes nothing: the rate stays at the 2000 accepted before, and does not
    // fall back to 1900.
    EXPECT_EQ(m_program->Session().Sale().RateText(1), "2000");
    EXPECT_EQ(Find<QLabel>("USS1")->text(), QStringLiteral("2000"));
}

// The expected texts are read from the language file in the program's own data folder, so a change
// of wording there does not break the test. It breaks only if the window does not show what the
// file says.
TEST_F(MainWindowTest, LanguageSwitchToPolishAndBack)
{
    Start();
    const auto polish = LoadLangSection(m_dir / "cfg" / "lang.ini", "Polish");
    ASSERT_TRUE(polish);
    const QString kassieren = SectionText(*polish, "113cap");
    // An empty text from the file would turn the comparison with the button below into a check of
    // nothing.
    ASSERT_FALSE(kassieren.isEmpty());

    Trigger("Polnisch1");
    EXPECT_EQ(m_program->Get().LanguageName(), "Polish");
    EXPECT_EQ(Find<QPushButton>("KassButton")->text(), kassieren);
    // The main window's own title changes as well, from key 20cap of the same section.
    EXPECT_EQ(m_program->Main().windowTitle(), SectionText(*polish, "20cap"));
    // The rate panels keep their rates; the card monitor keeps its caption.
    EXPECT_EQ(Find<QLabel>("USS2")->text(), QStringLiteral("0700"));
    EXPECT_EQ(m_program->Get().Windows().cardMonitor->windowTitle(), QStringLiteral("Cardmonitor"));
    // Numbered texts reach the receipt as Windows-1252.
    const std::string& header = m_program->Session().Lang().LangText(12);
    // The file holds UTF-8 and the receipt Windows-1252. Polish letters missing from that code
    // page are replaced by their best fit, so the test converts the file's text the same way
    // before comparing.
    EXPECT_EQ(header, Utf8ToCp1252BestFit(polish->at("12txt")));

    // Switching back has to restore the German captions, which shows that the Polish section does
    // not leave its texts behind.
    Trigger("Deutsch1");
    EXPECT_EQ(Find<QPushButton>("KassButton")->text(), QStringLiteral("Kassieren"));
    EXPECT_EQ(m_program->Get().LanguageName(), "Deutsch");
}

// A second Summe whose cash-out the journal refused showed the English message in every
// language: the cash-out's failure lost its language text on the way through Summe.
TEST_F(MainWindowTest, ASecondSummeTheJournalRefusesSaysWhyInTheOperatorsLanguage)
{
    Start();
    const auto polish = LoadLangSection(m_dir / "cfg" / "lang.ini", "Polish");
    ASSERT_TRUE(polish);
    const QString text = SectionText(*polish, "101txt");
    // The text ends in a placeholder for the reason. It must be there, because the comparison
    // below cuts exactly these two characters off.
    ASSERT_TRUE(text.endsWith(QStringLiteral("%1"))) << text.toStdString();
    Trigger("Polnisch1");
    // With its files gone from under the running program, the journal cannot take the record, and
    // the cash-out fails.
    for (const auto& entry : fs::directory_iterator(m_dir / "Journal"))
        fs::remove(entry.path());

    // The message box is modal and holds up the key press that opens it. The timer goes on running
    // in the box's own event loop, keeps the text and closes the box; it must be started before
    // that key press, or the test would wait without end.
    QString shown;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->close();
        }
    });
    closer.start(20);
    QListView* list = List();
    list->setFocus();
    gui::SelectProduct(list, 0);
    QTest::keyClick(list, Qt::Key_Insert);
    QTest::keyClick(list, Qt::Key_Return);
    // The first Return wrote the sum; this one cashes out and meets the journal's refusal.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&shown] { return !shown.isEmpty(); }, 5000));
    // Only the part before the placeholder is compared, as the reason put in its place is not
    // known here.
    EXPECT_TRUE(shown.startsWith(text.chopped(2))) << shown.toStdString();
    EXPECT_FALSE(m_program->Session().Sale().ReceiptClosed()) << "the sale stays open";
}

// Closing the PIN dialog is a decision, not an error: the program must not ask again, and it still
// starts and reads the certificate.
TEST_F(MainWindowTest, EscInThePinDialogLeavesTheModulePersonalised)
{
    Start(""); // Esc instead of a PIN
    EXPECT_EQ(m_program->PinsAnswered(), 1);
    EXPECT_EQ(m_program->Session().Connection().Status().stateCode, "02");
    EXPECT_FALSE(m_program->Session().Connection().CertificateText().empty());
    // The card monitor records the commands sent to the module, so its text shows that no report
    // was requested without a PIN.
    EXPECT_EQ(m_program->Session().CardMonitorLines().Text().find("REPORT"), std::string::npos);
}

// Pulling the module ends the program through one dialog. The timer counts the dialogs it meets
// and answers each, so a second one would raise the count whenever it came.
TEST_F(MainWindowTest, PullingTheModuleOpensOneCardErrorDialog)
{
    Start();
    int dialogs = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&dialogs] {
        if (auto* dialog = qobject_cast<TCardErrForm*>(QApplication::activeModalWidget())) {
            ++dialogs;
            // A second pull while the dialog is open must not open another.
            QTest::qWait(600);
            dialog->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
        }
    });
    closer.start(20);
    ASSERT_NE(m_program->Session().Embedded(), nullptr);
    m_program->Session().Embedded()->Pull();
    // The dialog's button leads to the end of the program, and Terminating() becomes true only
    // after it. The wait also runs the event loop that the timer and the module check need.
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_program->Get().Terminating(); }, 5000));
    // Putting the module back and pulling it again is a new removal; the wait after it leaves time
    // for a dialog that must not come.
    m_program->Session().Embedded()->Insert();
    m_program->Session().Embedded()->Pull();
    QTest::qWait(700);
    EXPECT_EQ(dialogs, 1);
    // Ended from the dialog: the settings file is not written.
    const fs::path ini = m_dir / "cfg" / "start.ini";
    // Taken after the program has ended but before the window closes. An equal time afterwards
    // shows that close() did not write the file.
    const auto before = fs::last_write_time(ini);
    m_program->Main().close();
    EXPECT_EQ(fs::last_write_time(ini), before);
}

// Two sales through the session, then the program ended as the operator ends it.
void SellTwoAndClose(std::unique_ptr<gui::RunningProgram>& program)
{
    // Goes through the session and not the keys, as the tests that call this are about the files
    // left behind. Booking, sum and cash-out must follow in this order for each sale.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(program->Session().BookProduct(static_cast<std::size_t>(i), "1"));
        ASSERT_TRUE(program->Session().Summe());
        const auto cashed = program->Session().CashOut();
        ASSERT_TRUE(cashed) << cashed.error();
    }
    program->Main().close();
    // Destroys the caller's program, which is why the pointer comes by reference. Only then are
    // the module's state and the journal at rest and fit to be copied or cut.
    program.reset();
}

// The state of the built-in module copied after two sales and put back after two more:
// the window signed number 3 a second time. The module is refused as a card error, whose
// dialog names the reason, and the program ends.
TEST_F(MainWindowTest, AModuleBehindItsJournalsIsACardErrorWithTheReason)
{
    // The first run signs sales 1 and 2, after which the state is copied. The second run signs 3
    // and 4. With the copy put back, the module counts from 2 and would sign 3 next, while the
    // journal already holds 4.
    Start();
    SellTwoAndClose(m_program);
    const fs::path state = m_dir / "ZEM" / "zem-state.db";
    // Lies beside the program's folder, so the program does not come across it.
    const fs::path copy = m_scratch.Path() / "copy.db";
    fs::copy_file(state, copy);
    Start();
    SellTwoAndClose(m_program);
    fs::copy_file(copy, state, fs::copy_options::overwrite_existing);

    QString reason;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&reason] {
        if (auto* dialog = qobject_cast<TCardErrForm*>(QApplication::activeModalWidget())) {
            // The reason is read before the click, because the click ends the dialog.
            reason = dialog->findChild<QLabel*>(QStringLiteral("CardErrReason"))->text();
            dialog->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
        }
    });
    closer.start(20);
    // Built directly and not by Start(), which expects a program that becomes ready. Here the
    // module check has to end in the card error, and the timer that answers it is already running.
    m_program = std::make_unique<gui::RunningProgram>(m_dir);
    ASSERT_TRUE(m_program->Created());
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_program->Get().Terminating(); }, 15000));
    EXPECT_TRUE(
        reason.contains(QStringLiteral("refused for signing: its next sale would be number 3, but the "
                                       "journal folder holds its sale 4 already")))
        << reason.toStdString();
    // Number 3 was properly signed once, before number 4 in the same run. The search starts at
    // number 4, so it would find only a 3 signed again after it.
    EXPECT_EQ(JournalText().find("<seqNoTransaction>3</seqNoTransaction>",
                                 JournalText().find("<seqNoTransaction>4</seqNoTransaction>")),
              std::string::npos);
}

// A sale signed whose record a crash kept out of the journal: the next start tells it.
TEST_F(MainWindowTest, SalesACrashCostAreToldAtTheNextStart)
{
    Start();
    SellTwoAndClose(m_program);
    // As a kill between the module's answer and the record leaves the pair: the last
    // record and the closing tag missing.
    for (const auto& entry : fs::directory_iterator(m_dir / "Journal")) {
        // Read in full before the same file is opened for writing below, which empties it at once.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string whole = text.str();
        // The files come in pairs, told apart by the last letter of the name: those ending in S
        // hold <transactionEncoded> records, the others <transaction>.
        const bool sFile = entry.path().stem().string().back() == 'S';
        const std::size_t last = whole.rfind(sFile ? "<transactionEncoded>" : "<transaction>");
        ASSERT_NE(last, std::string::npos);
        // Cutting at the start of the last record removes that record and everything after it, the
        // closing tag included. The journal now holds sale 1, while the module has signed 2.
        std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << whole.substr(0, last);
    }
    Start();
    QMessageBox* notice = nullptr;
    // The notice may come after the start-up window has gone, so it is waited for. The lambda
    // keeps the pointer it finds and returns it as the condition.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (notice = m_program->Main().findChild<QMessageBox*>(QStringLiteral("NoticeBox"))); },
        5000));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().contains(QStringLiteral("has signed 1 sale that the journal folder does not "
                                                       "hold: number 2")))
        << notice->text().toStdString();
}

// SIGTERM or SIGHUP (the desktop session ending, the terminal that started it closed)
// killed the window with its journal pair open.
TEST_F(MainWindowTest, AStopSignalEndsTheWindowAndClosesTheJournal)
{
    // Both rounds use the same data folder, so the second also checks that the files of the first
    // are still complete.
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Start();
        ASSERT_TRUE(m_program->Session().BookProduct(0, "1"));
        ASSERT_TRUE(m_program->Session().Summe());
        ASSERT_TRUE(m_program->Session().CashOut());
        {
            // Lives only in this block: its handler uses m_program and must be gone before the
            // program is destroyed below.
            const StopSignalWatch watch([this] { m_program->Get().Terminate(); });
            // ASSERT, because without the handler the raised signal would take its default action
            // and kill the test run.
            ASSERT_TRUE(watch.Installed());
            ASSERT_EQ(::raise(signal), 0);
            EXPECT_TRUE(QTest::qWaitFor([this] { return m_program->Get().Terminating(); }, 5000));
        }
        // The files are read only after the program is destroyed, so the closing tag is expected
        // at the latest by then.
        m_program.reset();
        for (const auto& entry : fs::directory_iterator(m_dir / "Journal")) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_TRUE(text.str().ends_with("</orkesa>")) << entry.path();
        }
    }
}

// Checks the settings twice: first straight from the file, then by a second start in the same
// folder. A value written and read back with the same mistake would pass the second check but not
// the first.
TEST_F(MainWindowTest, SettingsAreWrittenAtCloseAndFoundAgain)
{
    Start();
    Find<QLineEdit>("BedName1")->setText(QStringLiteral("Jürgen"));
    Trigger("English1");
    Trigger("KartenMonitor1");
    // Closing the window is what writes the settings; destroying the program afterwards frees the
    // folder for the next start.
    m_program->Main().close();
    m_program.reset();

    const auto settings = LoadSettings(m_dir / "cfg" / "start.ini");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->language, "English");
    // The name was typed as Unicode and is kept in Windows-1252, where ü is the single byte FC.
    // The escape ends before the r, which is no hexadecimal digit.
    EXPECT_EQ(settings->operator1, "J\xFCrgen");
    EXPECT_TRUE(settings->cardMonitor);

    Start();
    EXPECT_EQ(Find<QLineEdit>("BedName1")->text(), QStringLiteral("Jürgen"));
    EXPECT_EQ(m_program->Get().LanguageName(), "English");
    EXPECT_TRUE(Find<QAction>("KartenMonitor1")->isChecked());
    EXPECT_TRUE(m_program->Get().Windows().cardMonitor->isVisible());
}

// With the box ticked, the cash-out stops and offers its command in the debug window until it is
// sent. Meanwhile the event loop still runs, so keys and clicks arrive in the middle of the
// cash-out, and none of them may start a second one.
TEST_F(MainWindowTest, AnEditedTransactionWaitsForSendAndHoldsTheWindowBack)
{
    Start();
    auto* debug = m_program->Get().Windows().debug;
    debug->findChild<QCheckBox*>(QStringLiteral("CheckTrans"))->click();
    gui::SelectProduct(List(), 3);
    QTest::keyClick(List(), Qt::Key_Insert);
    QTest::keyClick(List(), Qt::Key_Return);
    // The number of receipt lines with the sum written; the finished cash-out must add to it.
    const std::size_t linesBeforeCashOut = m_program->Session().Sale().LineCount();

    bool offered = false;
    // Has to be set up before the click below, because that click does not return until the
    // command is sent. The timer fires inside the wait, tries the forbidden actions and then
    // releases it.
    QTimer::singleShot(300, [&] {
        offered = debug->isVisible() && debug->SendState() == 1;
        // A second cash-out and a booking while the command waits do nothing.
        Find<QPushButton>("KassButton")->click();
        QTest::keyClick(List(), Qt::Key_Insert);
        // Sends the waiting command, which lets the cash-out go on and the outer click return.
        debug->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    });
    Find<QPushButton>("KassButton")->click();

    // Set only if the debug window really was waiting when the timer fired; otherwise the checks
    // below would prove nothing about the wait.
    EXPECT_TRUE(offered);
    EXPECT_TRUE(m_program->Session().Sale().ReceiptClosed());
    EXPECT_GT(m_program->Session().Sale().LineCount(), linesBeforeCashOut);
    const std::string journal = JournalText();
    std::size_t responses = 0;
    for (std::size_t at = journal.find("<transactionResponse>"); at != std::string::npos;
         at = journal.find("<transactionResponse>", at + 1))
        ++responses;
    // One response means that the second click on the button made no second transaction.
    EXPECT_EQ(responses, 1U);
}

// Returns what a shell command writes to its standard output. A command that cannot be run gives
// an empty or short text, so callers check for content they expect. Paths are put in single quotes
// by the caller.
std::string RunTool(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Counts the places where `what` begins. The search moves on by one character, so overlapping
// matches count too; the tags and log texts looked for here do not overlap themselves.
std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The panel asks the module for its booked months on the first entry only and keeps the list
// afterwards. The card monitor's log is used to count the commands, so the test sees what was
// asked and not just what is shown.
TEST_F(MainWindowTest, DailyClosingPanelTakesTheProductListsPlace)
{
    Start();
    // One sale, so the module has a booked month.
    gui::SelectProduct(List(), 0);
    QTest::keyClick(List(), Qt::Key_Insert);
    QTest::keyClick(List(), Qt::Key_Return);
    QTest::keyClick(List(), Qt::Key_Return);
    // A reference to the live log: each count below reads it as it stands at that moment.
    const CardMonitorLog& log = m_program->Session().CardMonitorLines();

    Trigger("Tagesabschluss1");
    EXPECT_TRUE(m_program->Main().ReportMode());
    EXPECT_TRUE(Find<QWidget>("ReportBox")->isVisible());
    EXPECT_FALSE(Find<QWidget>("ProdBox")->isVisible());
    EXPECT_FALSE(Find<QAction>("VerifikationaufZEM1")->isVisible());
    EXPECT_FALSE(Find<QAction>("Buchungsposition1")->isEnabled());
    // The panel has to cover exactly the room the product list leaves, in the same parent.
    EXPECT_EQ(Find<QWidget>("ReportBox")->geometry(), Find<QWidget>("ProdBox")->geometry());
    auto* months = Find<QListWidget>("MonthList");
    // A fresh module with one sale knows one month, so item 0 exists for the checks that follow.
    ASSERT_EQ(months->count(), 1);
    EXPECT_EQ(months->item(0)->text().left(7), QStringLiteral("+  0 | "));
    const QDate today = QDate::currentDate();
    EXPECT_EQ(Find<QLabel>("CardStart")->text(), today.toString(QStringLiteral("MM/yyyy")));
    EXPECT_EQ(Count(log.Text(), "GET DATA Booked Months"), 1U);

    // Nothing current: no span report.
    months->setCurrentRow(-1);
    months->clearSelection();
    Find<QPushButton>("BerRepButton")->click();
    EXPECT_EQ(Count(log.Text(), "REPORT Span"), 0U);
    months->setCurrentRow(0);
    Find<QPushButton>("BerRepButton")->click();
    EXPECT_EQ(Count(log.Text(), "REPORT Span"), 1U);
    EXPECT_GT(MemoLines().size(), 3);

    // With the box off, the daily button asks for the unsigned report.
    Find<QCheckBox>("TagRepCheckBox")->setChecked(false);
    Find<QPushButton>("TagButton")->click();
    EXPECT_EQ(Count(log.Text(), "REPORT unsigned"), 1U);

    // Leaving and entering again keeps the list without asking the module.
    Find<QPushButton>("ReportVerlButton")->click();
    EXPECT_FALSE(m_program->Main().ReportMode());
    EXPECT_TRUE(Find<QWidget>("ProdBox")->isVisible());
    EXPECT_TRUE(Find<QAction>("VerifikationaufZEM1")->isVisible());
    Trigger("Tagesabschluss1");
    // Still 1 after the second entry, while the month is still listed.
    EXPECT_EQ(Count(log.Text(), "GET DATA Booked Months"), 1U);
    EXPECT_EQ(months->count(), 1);
}

// Reads the code from an image the way a phone would. The row length is passed along because
// QImage pads rows to four bytes: 301 grey pixels take 304. The view does not own the pixels, so
// `gray` must live until the read is done. An unread code gives a marker that equals no URL.
std::string DecodeQr(const QImage& image)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(gray.bytesPerLine()));
    const ZXing::Result result =
        ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    return result.isValid() ? result.text() : std::string("<unread>");
}

TEST_F(MainWindowTest, TheReceiptsCodeReadsOffTheWindowAndFollowsTheScrolling)
{
    Start();
    gui::SelectProduct(List(), 5);
    QTest::keyClick(List(), Qt::Key_Insert);
    QTest::keyClick(List(), Qt::Key_Return);
    QTest::keyClick(List(), Qt::Key_Return);
    const std::string url = m_program->Session().LastVerifyUrl();
    ASSERT_FALSE(url.empty());

    auto* code = Find<QWidget>("ReceiptQR");
    // Grabbing paints the whole window, and the code is placed and shown or hidden along with
    // that. This is why each visibility check in this test follows a grab.
    const QImage window = m_program->Main().grab().toImage();
    EXPECT_TRUE(code->isVisible());
    // What the window shows is what a phone would read.
    EXPECT_EQ(DecodeQr(window), url);
    // Under the receipt text, not over it.
    auto* memo = Find<QPlainTextEdit>("BelegMemo");
    // Empty lines at the end of the receipt keep the room for the code, so the last line with text
    // has to be searched from the bottom up.
    QTextBlock lastText = memo->document()->lastBlock();
    while (lastText.isValid() && lastText.text().isEmpty())
        lastText = lastText.previous();
    ASSERT_TRUE(lastText.isValid());
    // The 1 allows the code to begin one pixel above the bottom row of the text line.
    EXPECT_GE(code->geometry().top() + 1, memo->cursorRect(QTextCursor(lastText)).bottom());

    const int qrPosition = memo->verticalScrollBar()->value();
    // The scroll bar of a QPlainTextEdit counts lines, so this moves the text by three lines. The
    // code no longer has its full place in view and is hidden.
    memo->verticalScrollBar()->setValue(qrPosition - 3);
    (void)m_program->Main().grab();
    EXPECT_FALSE(code->isVisible());
    memo->verticalScrollBar()->setValue(qrPosition);
    (void)m_program->Main().grab();
    EXPECT_TRUE(code->isVisible());

    // The next sale starts a new receipt without the old code.
    gui::SelectProduct(List(), 1);
    QTest::keyClick(List(), Qt::Key_Insert);
    (void)m_program->Main().grab();
    EXPECT_FALSE(code->isVisible());
}

// A receipt printer that keeps what it was sent; a queue it does not know is not there.
class FakeRawPrinter final : public RawPrinter
{
public:
    // The jobs go into the test's own vector, held by reference, so they can be read after the
    // window has taken over the printer.
    FakeRawPrinter(std::string queue, std::vector<Bytes>& jobs) : m_queue(std::move(queue)), m_jobs(jobs) {}
    Status PrintRaw(const std::string& queue, const std::string& name, const Bytes& data) override
    {
        // Uses the message function of the real printer code, so the text the window shows is the
        // one an operator would get.
        if (queue != m_queue)
            return Status::Failure(PrinterOpenFailure(queue));
        EXPECT_EQ(name, "Zahlungsbeleg");
        m_jobs.push_back(data);
        return {};
    }

private:
    std::string m_queue;
    std::vector<Bytes>& m_jobs;
};

// Adds a finished sale and dialogs without windows: file choices are answered with paths in the
// data folder, and messages are collected instead of shown. An empty m_messages thus means that
// the action went through without complaint.
class PrintingTest : public MainWindowTest
{
protected:
    // Three pieces of one product, summed and cashed out, so there is a signed receipt with a code
    // to print. The dialogs are replaced afterwards; the sale itself needs none of them.
    void SecuredSale()
    {
        Start();
        gui::SelectProduct(List(), 7);
        QTest::keyClicks(List(), QStringLiteral("3"));
        QTest::keyClick(List(), Qt::Key_Insert);
        QTest::keyClick(List(), Qt::Key_Return);
        QTest::keyClick(List(), Qt::Key_Return);
        MainWindowDialogs dialogs;
        dialogs.message = [this](const QString& text, const QString&) { m_messages << text; };
        // Stands for the operator pressing Print, but first turns the printer to a PDF file that
        // the tests can take apart.
        dialogs.print = [this](QPrinter& printer, bool) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString((m_dir / "receipt.pdf").string()));
            return true;
        };
        dialogs.saveReceipt = [this](const QString&) {
            return QString::fromStdString((m_dir / "beleg.txt").string());
        };
        m_program->Main().SetDialogs(dialogs);
    }
    // The receipt as the session keeps it, in Windows-1252 and with the empty lines under the
    // text.
    const std::vector<Cp1252>& Lines() { return m_program->Session().Sale().ReceiptLines(); }

    QStringList m_messages;
};

TEST_F(PrintingTest, RawPrintSendsTheStreamWithoutTheEmptyLinesUnderTheCode)
{
    SecuredSale();
    std::vector<Bytes> jobs;
    m_program->Main().SetRawPrinter(std::make_unique<FakeRawPrinter>("Bondrucker", jobs));

    // Not installed under the configured name: a message, the receipt untouched.
    const std::vector<Cp1252> before = Lines();
    // The settings still name the default printer, which the fake does not know, so this first
    // print must fail.
    Trigger("EPSON1");
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0],
              QStringLiteral("kann Drucker mit Namen \"EPSON_TM-T88IV_Receipt\" nicht öffnen"));
    EXPECT_EQ(Lines(), before);
    EXPECT_TRUE(jobs.empty());

    // Changed in the running session; the next print has to use the new name without a restart.
    m_program->Session().GetSettings().receiptPrinter = "Bondrucker";
    Trigger("EPSON1");
    ASSERT_EQ(jobs.size(), 1U);
    std::vector<Cp1252> trimmed = before;
    TrimTrailingEmptyLines(trimmed);
    // Makes sure there were empty lines to drop, or the comparison below could not tell a trimmed
    // stream from an untrimmed one.
    EXPECT_LT(trimmed.size(), before.size());
    EXPECT_EQ(jobs[0], EscPosReceipt(trimmed, m_program->Session().LastVerifyUrl()));
    // The window's receipt keeps the room for its code, which stays under the text.
    EXPECT_EQ(Lines(), before);
}

// Checks the page from two sides: the text is taken out of the PDF, and the page is drawn at 150
// dpi so that the code can be read as from paper.
TEST_F(PrintingTest, StandardPrintPutsTheTextAndAReadableCodeOnThePage)
{
    SecuredSale();
    Trigger("Standard1");
    ASSERT_TRUE(m_messages.isEmpty()) << m_messages.join(QLatin1Char(' ')).toStdString();
    const fs::path pdf = m_dir / "receipt.pdf";
    ASSERT_TRUE(fs::exists(pdf));

    const std::string text = RunTool("pdftotext -layout '" + pdf.string() + "' -");
    EXPECT_NE(text.find("Kassenbeleg"), std::string::npos) << text;
    EXPECT_NE(text.find("Transaktionsnr."), std::string::npos) << text;
    ASSERT_EQ(std::system(("pdftoppm -r 150 -png -singlefile '" + pdf.string() + "' '" +
                           (m_dir / "page").string() + "'")
                              .c_str()),
              0);
    // The single-file option adds no page number, so the name is exactly page.png.
    const QImage page(QString::fromStdString((m_dir / "page.png").string()));
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(DecodeQr(page), m_program->Session().LastVerifyUrl());
}

// Where the code stands on a page image: the corners ZXing found; empty when unread.
QRect QrBox(const QImage& image)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(gray.bytesPerLine()));
    const ZXing::Result result =
        ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    if (!result.isValid())
        return {};
    // Starts as a null rectangle, which a union ignores. Each corner is added as a 1x1 rectangle,
    // since one without width and height would be null and ignored too.
    QRect box;
    for (const auto& corner : result.position())
        box |= QRect(corner.x, corner.y, 1, 1);
    return box;
}

// The receipt printer first, then the standard printer: the window's receipt lost its
// code and the page had the code drawn over the text ("Baue", "Summ"). In either order
// the window's receipt keeps its code under the text, and the page has it below the text.
TEST_F(PrintingTest, EitherOrderKeepsTheCodeBelowTheText)
{
    SecuredSale();
    std::vector<Bytes> jobs;
    m_program->Main().SetRawPrinter(std::make_unique<FakeRawPrinter>("Bondrucker", jobs));
    m_program->Session().GetSettings().receiptPrinter = "Bondrucker";
    auto* memo = Find<QPlainTextEdit>("BelegMemo");
    auto* code = Find<QWidget>("ReceiptQR");
    const std::string url = m_program->Session().LastVerifyUrl();
    // Called after every print step. An ASSERT inside leaves only this lambda, so the steps after
    // it still run.
    const auto windowKeepsTheCode = [&] {
        (void)m_program->Main().grab();
        ASSERT_TRUE(code->isVisible());
        QTextBlock lastText = memo->document()->lastBlock();
        while (lastText.isValid() && lastText.text().trimmed().isEmpty())
            lastText = lastText.previous();
        ASSERT_TRUE(lastText.isValid());
        EXPECT_GE(code->geometry().top() + 1, memo->cursorRect(QTextCursor(lastText)).bottom());
        EXPECT_EQ(DecodeQr(m_program->Main().grab().toImage()), url);
    };
    const auto pageHasTheCodeBelowTheText = [&] {
        const fs::path pdf = m_dir / "receipt.pdf";
        ASSERT_EQ(std::system(("pdftoppm -r 150 -png -singlefile '" + pdf.string() + "' '" +
                               (m_dir / "page").string() + "'")
                                  .c_str()),
                  0);
        const QImage page(QString::fromStdString((m_dir / "page.png").string()));
        // An empty rectangle means the code was not read, and comparing positions with it would be
        // meaningless.
        const QRect qr = QrBox(page);
        ASSERT_FALSE(qr.isEmpty()) << "the code does not read";
        // Every word of the text, in the page image's pixels, stands above the code.
        const std::string words = RunTool("pdftotext -bbox '" + pdf.string() + "' -");
        const std::regex word(
            R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
        int count = 0;
        for (auto it = std::sregex_iterator(words.begin(), words.end(), word); it != std::sregex_iterator();
             ++it) {
            // The tool gives word boxes in points, 72 to the inch, and the image has 150 pixels to
            // the inch: a word at 36 points lies at pixel 75.
            const double scale = 150.0 / 72.0;
            const QRect box(QPoint(static_cast<int>(std::stod((*it)[1]) * scale),
                                   static_cast<int>(std::stod((*it)[2]) * scale)),
                            QPoint(static_cast<int>(std::stod((*it)[3]) * scale),
                                   static_cast<int>(std::stod((*it)[4]) * scale)));
            EXPECT_LT(box.bottom(), qr.top()) << (*it)[5] << " reaches into the code";
            ++count;
        }
        // Guards the loop above: if the pattern matched no words, it would have checked nothing.
        EXPECT_GT(count, 10);
        const std::string text = RunTool("pdftotext -layout '" + pdf.string() + "' -");
        EXPECT_NE(text.find("Summe"), std::string::npos) << text;
    };

    // The sequence holds both orders, receipt printer before standard printer and the reverse, and
    // each print a second time.
    for (const char* step : {"EPSON1", "Standard1", "EPSON1", "Standard1"}) {
        SCOPED_TRACE(step);
        Trigger(step);
        EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join(QLatin1Char(' ')).toStdString();
        windowKeepsTheCode();
        // Only the standard printer writes a new PDF; after the other step the file is missing or
        // old.
        if (std::string(step) == "Standard1")
            pageHasTheCodeBelowTheText();
    }
    EXPECT_EQ(jobs.size(), 2U);
}

TEST_F(PrintingTest, TheScannerReadsTheReceiptsCodeAndOpensItsPage)
{
    SecuredSale();
    TScanForm* scanner = m_program->Get().Windows().scanner;
    std::vector<std::string> opened;
    // Takes the place of the browser: the address is noted, and true reports that it was opened.
    scanner->SetUrlOpener([&opened](const QUrl& url) {
        opened.push_back(url.toString(QUrl::FullyEncoded).toStdString());
        return true;
    });
    auto* code = Find<QWidget>("ReceiptQR");
    (void)m_program->Main().grab();
    ASSERT_TRUE(code->isVisible());
    const QPoint middle = code->rect().center();

    // Hidden scanner: the pointer on the code does nothing.
    QMouseEvent move(QEvent::MouseMove, middle, code->mapToGlobal(middle), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // sendEvent delivers the move at once and returns after it is handled, so the result can be
    // checked on the next line without waiting.
    QApplication::sendEvent(code, &move);
    EXPECT_TRUE(opened.empty());

    Trigger("Scanner1");
    ASSERT_TRUE(scanner->isVisible());
    ASSERT_TRUE(scanner->Armed());
    QApplication::sendEvent(code, &move);
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0], m_program->Session().LastVerifyUrl());
    // One reading uses the scanner up: it must be armed again before it opens another page, so a
    // pointer resting on the code does not open the page again and again.
    EXPECT_FALSE(scanner->Armed());
    const QString memo = scanner->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->toPlainText();
    EXPECT_TRUE(memo.contains(QStringLiteral("aus dem Bild gelesen"))) << memo.toStdString();
    scanner->close();
}

TEST_F(PrintingTest, SaveWritesTheReceiptTextWithCrLf)
{
    SecuredSale();
    Trigger("Belegspeichern1");
    ASSERT_TRUE(m_messages.isEmpty());
    std::string expected;
    // The line break stands between lines and not after the last: two lines a and b are saved as
    // a, CR, LF, b.
    for (std::size_t i = 0; i < Lines().size(); ++i)
        expected += (i > 0 ? "\r\n" : "") + Lines()[i];
    // Read as binary, so the comparison sees the bytes exactly as they were saved.
    std::ifstream in(m_dir / "beleg.txt", std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_EQ(saved.str(), expected);
    EXPECT_NE(expected.find('\x80'), std::string::npos) << "the euro sign stays one Windows-1252 byte";
}

// With no archive address in the settings, the menu entry must explain what is missing and where
// it is set, and send nothing.
TEST_F(PrintingTest, HandingInIsOffUntilAnArchiveIsSet)
{
    SecuredSale();
    Trigger("Einreichen1");
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0], QStringLiteral("Kein Archiv eingestellt: [Archive] Url in cfg/start.ini."));
}

// The list held a widget item per product, each tooltip set once the item was in the list
// (1.6 s and 84 MB for 100,000 products). It is a view over the stored entries, and
// follows each change of them: delete, add, load.
TEST_F(MainWindowTest, TheProductListIsAViewOverTheStoredEntries)
{
    Start();
    QListView* list = List();
    EXPECT_EQ(qobject_cast<QListWidget*>(list), nullptr) << "an item per product";
    // A reference to the session's live list, so the comparison below sees each deletion, addition
    // and load without fetching it again.
    const ProductListModel& products = m_program->Session().Products();
    // Compares row count, name and tooltip of every entry with the view, and stops at the first
    // difference so that the failure names its row.
    const auto viewMatches = [&] {
        if (static_cast<std::size_t>(gui::ProductCount(list)) != products.Size())
            return ::testing::AssertionFailure()
                   << gui::ProductCount(list) << " rows for " << products.Size();
        for (std::size_t i = 0; i < products.Size(); ++i) {
            const QString name = FromCp1252(std::string(products.Entries()[i].name));
            const QModelIndex index = list->model()->index(static_cast<int>(i), 0);
            if (index.data().toString() != name || index.data(Qt::ToolTipRole).toString() != name)
                return ::testing::AssertionFailure()
                       << "row " << i << " shows " << index.data().toString().toStdString();
        }
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(viewMatches());

    // Deleting in the middle: the rows after it move up, the price shown follows the entry.
    const std::size_t before = products.Size();
    gui::SelectProduct(list, 4);
    Trigger("Lschen1");
    EXPECT_EQ(products.Size(), before - 1);
    EXPECT_TRUE(viewMatches());
    // Row 4 now shows the entry that was in row 5. Selecting it anew checks that the price comes
    // from the entry and not from the old row.
    gui::SelectProduct(list, 4);
    EXPECT_EQ(Find<QLabel>("PreisEdit")->text().toLongLong(), products.Entries()[4].UnitPrice());

    // Added from the booking line: the last row.
    m_program->Main().ToggleBookingLinePanel();
    Find<QLineEdit>("SpezBez")->setText(QStringLiteral("Neu im Sortiment"));
    Find<QLineEdit>("Pr1")->setText(QStringLiteral("123"));
    Find<QPushButton>("sButton1")->click();
    EXPECT_TRUE(viewMatches());
    EXPECT_EQ(gui::ProductName(list, gui::ProductCount(list) - 1), QStringLiteral("Neu im Sortiment"));

    // A large list loaded: every entry shown, the last one booked with its own price.
    ProductEntries large;
    for (int i = 0; i < 20000; ++i) {
        TProd prod;
        prod.name = "Artikel " + std::to_string(i);
        // Each product has its own price, 100 + i cents, so booking a wrong row would show. The
        // last one, i = 19999, costs 20099 cents, which the receipt prints as 200,99€.
        prod.SetPrice(1, 100 + i);
        ASSERT_TRUE(large.Append(prod));
    }
    const fs::path file = m_scratch.Path() / "large.xml";
    ASSERT_TRUE(ProductListWrite(file, large));
    MainWindowDialogs dialogs;
    // Answers the file dialog with the list just written.
    dialogs.openProductList = [&](const QString&) { return QString::fromStdString(file.string()); };
    QStringList messages;
    dialogs.message = [&](const QString& text, const QString&) { messages << text; };
    m_program->Main().SetDialogs(dialogs);
    Trigger("ffnen1");
    EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
    ASSERT_EQ(gui::ProductCount(list), 20000);
    EXPECT_TRUE(viewMatches());
    list->setFocus();
    gui::SelectProduct(list, 19999);
    QTest::keyClick(list, Qt::Key_Insert);
    // With quantity 1 the booking takes one line, so name and price are both looked for in the
    // last line.
    EXPECT_TRUE(MemoLines().last().startsWith(QStringLiteral("Artikel 19999")))
        << MemoLines().last().toStdString();
    EXPECT_TRUE(MemoLines().last().trimmed().endsWith(QStringLiteral("200,99€")))
        << MemoLines().last().toStdString();
}

TEST_F(MainWindowTest, AMassRunSecuresEverySaleItMakes)
{
    Start();
    // A fixed seed makes the run's random choices the same each time.
    m_program->Session().Seed(7);
    QWidget* mass = m_program->Get().Windows().mass;
    Trigger("MassTransact1");
    ASSERT_TRUE(mass->isVisible());
    mass->findChild<QLineEdit*>(QStringLiteral("kTrEdit"))->setText(QStringLiteral("4"));
    mass->findChild<QLineEdit*>(QStringLiteral("kTrBuchEdit"))->setText(QStringLiteral("3"));
    // The click returns after the whole run, so the checks can follow directly. The start button
    // being enabled again shows that the run is over.
    mass->findChild<QPushButton*>(QStringLiteral("maStart"))->click();

    EXPECT_TRUE(mass->findChild<QPushButton*>(QStringLiteral("maStart"))->isEnabled());
    EXPECT_TRUE(m_program->Session().Sale().ReceiptClosed());
    // Four sales were asked for, and each needs its own response in the journal; a sale made
    // without one would lower the count.
    EXPECT_EQ(Count(JournalText(), "<transactionResponse>"), 4U);
    EXPECT_NE(m_program->Session().CardMonitorLines().Text().find("TRANSACTION"), std::string::npos);
    mass->hide();
}

// The window's mass run cost 4.3 times the headless one: every sale repainted, chose its
// product row with all that follows, turned the operator's radio button and laid the
// monitors out line by line. The run books through the session; the list, the operator,
// the receipt, the monitors and the bar follow the view timer, with updates off between.
TEST_F(MainWindowTest, AMassRunDrawsItsViewOnTheViewTimerOnly)
{
    Start();
    TVuziVuz& main = m_program->Main();
    const AppWindows& windows = m_program->Get().Windows();
    main.show();
    windows.funcMonitor->show();
    windows.cardMonitor->SetMonitor(true, true);
    int selections = 0;
    int operators = 0;
    int bar = 0;
    // These three counters tell how often the list, the operator's button and the progress bar
    // changed, which is how often the view was brought up to date.
    QObject::connect(List()->selectionModel(), &QItemSelectionModel::currentChanged, [&] { ++selections; });
    QObject::connect(Find<QRadioButton>("BedButton1"), &QRadioButton::toggled, [&] { ++operators; });
    auto* progress = windows.mass->findChild<QProgressBar*>(QStringLiteral("Progr"));
    QObject::connect(progress, &QProgressBar::valueChanged, [&] { ++bar; });
    int samples = 0;
    int drawnBetween = 0;
    QTimer sampler;
    // Runs within the mass run, which lets events through. Every 5 ms it looks whether the three
    // windows have updates off, and outside the run it counts nothing.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!windows.mass->Running())
            return;
        ++samples;
        for (QWidget* window : {static_cast<QWidget*>(&main), static_cast<QWidget*>(windows.funcMonitor),
                                static_cast<QWidget*>(windows.cardMonitor)})
            drawnBetween += window->updatesEnabled() ? 1 : 0;
    });
    sampler.start(5);

    m_program->Session().Seed(3);
    windows.mass->show();
    windows.mass->findChild<QLineEdit*>(QStringLiteral("kTrEdit"))->setText(QStringLiteral("40"));
    windows.mass->findChild<QLineEdit*>(QStringLiteral("kTrBuchEdit"))->setText(QStringLiteral("3"));
    QElapsedTimer ran;
    ran.start();
    windows.mass->findChild<QPushButton*>(QStringLiteral("maStart"))->click();
    const qint64 ms = ran.elapsed();
    sampler.stop();

    EXPECT_EQ(Count(JournalText(), "<transactionResponse>"), 40U);
    // A view of the run at most every 250 ms, and once when it ends.
    const int views = static_cast<int>(ms / 250) + 2;
    EXPECT_LE(selections, views) << "in " << ms << " ms";
    EXPECT_LE(operators, views) << "in " << ms << " ms";
    EXPECT_LE(bar, views) << "in " << ms << " ms";
    EXPECT_EQ(progress->value(), 40);
    // Without a single sample the next check would hold for no reason.
    EXPECT_GT(samples, 0);
    EXPECT_EQ(drawnBetween, 0) << "updates were on between the views";
    // Afterwards the view is whole and the windows draw again.
    for (QWidget* window : {static_cast<QWidget*>(&main), static_cast<QWidget*>(windows.funcMonitor)})
        EXPECT_TRUE(window->updatesEnabled());
    const std::string log = m_program->Session().FunctionMonitor().Text();
    const QString monitor =
        windows.funcMonitor->findChild<QPlainTextEdit*>(QStringLiteral("Mon"))->toPlainText();
    // The last line of the log is what follows its last CR LF, hence + 2. The monitor must end
    // with it, which shows that the final view caught up with everything the run logged.
    EXPECT_TRUE(monitor.endsWith(FromCp1252(log.substr(log.rfind("\r\n") + 2))))
        << monitor.right(80).toStdString();
    // The button was left alone between views, so at the end it must agree with the operator the
    // session last used.
    EXPECT_EQ(Find<QRadioButton>(m_program->Session().SelectedOperator() == 1 ? "BedButton1" : "BedButton2")
                  ->isChecked(),
              true);
    windows.mass->hide();
    windows.funcMonitor->hide();
}

TEST_F(MainWindowTest, AnUnusableRateFallsBackToItsDefaultWithAMessage)
{
    // The settings file has to be there before the first start, so the test makes the folder that
    // the program would otherwise make itself.
    fs::create_directories(m_dir / "cfg");
    // One value of each kind: "7%" is not in the four-digit form and must give way to the default
    // 0700, while the unusual but well-formed 0777 must be kept.
    std::ofstream(m_dir / "cfg" / "start.ini") << "[Tax]\ncontainer2=7%\ncontainer3=0777\n";
    Start();
    EXPECT_EQ(Find<QLabel>("USS2")->text(), QStringLiteral("0700"));
    EXPECT_EQ(Find<QLabel>("USS3")->text(), QStringLiteral("0777"));
    auto* notice = m_program->Main().findChild<QMessageBox*>(QStringLiteral("NoticeBox"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().contains(QStringLiteral("container2"))) << notice->text().toStdString();
    // The notice does not hold up the start: the main window is open beside it.
    EXPECT_TRUE(m_program->Main().isVisible());
}

} // namespace
} // namespace kasse
