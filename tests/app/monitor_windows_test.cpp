#include "app/card_monitor_window.h"
#include "app/debug_window.h"
#include "app/function_monitor_window.h"
#include "app/init_window.h"
#include "app/language_tags.h"
#include "app/qt_text.h"
#include "app/rtf_text.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

#include <cctype>
#include <map>
#include <vector>

// Readable failure messages.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kasse {
namespace {

// A missing child is reported under its name but null is still returned: gtest's ASSERT macros
// need a void function. A test that must not go on without the widget has to assert the pointer
// itself.
template <typename T>
T* Child(const QObject& window, const char* name)
{
    T* child = window.findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// The card monitor must show the log's lines in their colours, nothing else, once it has
// shown what came since its last showing (a few times a second by itself).
void ExpectMirrors(TMonForm& form, const QPlainTextEdit& mess, const CardMonitorLog& log)
{
    // Brings the control up to date now, so the comparison does not depend on when the next timed
    // refresh comes.
    form.ShowPending();
    const auto& entries = log.Entries();
    // An empty text document still has one block, so comparing the counts would give 1 against 0;
    // emptiness is checked on the text instead.
    if (entries.empty()) {
        EXPECT_TRUE(mess.toPlainText().isEmpty());
        return;
    }
    // The walk below moves through blocks and entries in step, so the counts have to agree first.
    // A failure here leaves only this helper; the calling test runs on.
    ASSERT_EQ(static_cast<std::size_t>(mess.document()->blockCount()), entries.size());
    QTextBlock block = mess.document()->firstBlock();
    for (const CardMonEntry& entry : entries) {
        EXPECT_EQ(block.text(), FromCp1252(entry.text));
        // The colour is read from the first fragment of the line, which stands for the whole line.
        const QTextCharFormat format = block.begin().fragment().charFormat();
        // Indexed by the numeric value of CardMonColour, so the order has to follow the enum: Blue
        // is 1, Maroon 2, Red 3, Black 4. A colour inserted in the enum shifts these. The invalid
        // first entry only keeps the others in place.
        const QColor expected[] = {QColor(), QColor(0, 0, 255), QColor(128, 0, 0), QColor(255, 0, 0),
                                   QColor(0, 0, 0)};
        // Default means that no foreground is set at all. Comparing colours could not show that,
        // because an unset brush also reports black, the same as an explicit Black.
        if (entry.colour == CardMonColour::Default)
            EXPECT_FALSE(format.hasProperty(QTextFormat::ForegroundBrush)) << entry.text;
        else
            EXPECT_EQ(format.foreground().color(), expected[static_cast<int>(entry.colour)]) << entry.text;
        block = block.next();
    }
}

// Covers the window's whole life with one log: lines from before it existed, lines while shown,
// trimming, hiding, clearing and closing. The log is declared first, so it outlives the form that
// is given it.
TEST(CardMonitorWindow, FollowsTheLogLineByLineAndStopsLoggingWhenClosed)
{
    CardMonitorLog log;
    log.SetLogging(true);
    log.CardMonLine("Start-Card", CardMonColour::Blue);
    log.CardMonPlainLine("Card,APDU;00 A4 04 00");

    TMonForm form(log);
    EXPECT_EQ(form.windowTitle(), "Cardmonitor");
    EXPECT_EQ(TagOf(&form), 0);
    auto* mess = Child<QPlainTextEdit>(form, "Mess");
    auto* clearMess = Child<QAction>(form, "ClearMess");
    ASSERT_TRUE(mess && clearMess);
    EXPECT_TRUE(mess->isReadOnly());
    EXPECT_EQ(clearMess->text(), "Löschen");
    ExpectMirrors(form, *mess, log);

    form.SetMonitor(true, true);
    EXPECT_TRUE(form.isVisible());
    const struct
    {
        const char* text;
        CardMonColour colour;
    } lines[] = {
        {"Karte gesteckt", CardMonColour::Maroon},
        {"Result;   6A 82", CardMonColour::Black},
        {"kein Leser", CardMonColour::Red},
        {"K\xE4se \x80", CardMonColour::Default},
        {"", CardMonColour::Blue},
    };
    for (const auto& line : lines) {
        log.CardMonLine(line.text, line.colour);
        ExpectMirrors(form, *mess, log);
    }
    // Checked against a literal, since ExpectMirrors uses the same FromCp1252 conversion for its
    // expectation. In Windows-1252 the byte E4 is ä and 80 is the euro sign; read as Latin-1, the
    // second would be a control character.
    EXPECT_TRUE(mess->toPlainText().contains(QStringLiteral("Käse €")));

    // Long lines until the log trims its oldest lines, twice; the window keeps in step.
    const std::string first = log.Entries().front().text;
    // 70 lines of 1000 characters put 70,000 through the log. Comparing after each one catches a
    // trim that removes lines from the log but not from the window, or the other way round.
    for (int i = 0; i < 70; ++i) {
        log.CardMonLine(std::string(1000, static_cast<char>('a' + i % 26)),
                        i % 2 == 0 ? CardMonColour::Blue : CardMonColour::Default);
        ExpectMirrors(form, *mess, log);
    }
    EXPECT_NE(log.Entries().front().text, first);
    // The count may stand above the trim threshold by about one line, here 1000 characters and 2
    // more.
    EXPECT_LE(log.CharacterCount(), CardMonitorLog::kTrimAbove + 1002);

    // Hidden through the menu: still recording.
    form.SetMonitor(true, false);
    EXPECT_FALSE(form.isVisible());
    log.CardMonLine("Karte gezogen", CardMonColour::Maroon);
    ExpectMirrors(form, *mess, log);

    clearMess->trigger();
    // Clearing goes through to the log and not just the view, yet leaves recording switched on.
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_TRUE(log.Logging());
    ExpectMirrors(form, *mess, log);
    log.CardMonLine("Lese Zertifikat", CardMonColour::Blue);
    ExpectMirrors(form, *mess, log);
    // Also shows that no empty line is left in front of the first line after a clear.
    EXPECT_EQ(mess->toPlainText(), "Lese Zertifikat");

    form.SetMonitor(true, true);
    QSignalSpy closed(&form, &TMonForm::closedByUser);
    EXPECT_TRUE(form.close());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(form.isVisible());
    // Closing differs from the hiding above: it ends the recording too, so the next line is not
    // kept.
    EXPECT_FALSE(log.Logging());
    log.CardMonLine("verloren", CardMonColour::Red);
    EXPECT_EQ(mess->toPlainText(), "Lese Zertifikat");
}

// Reads the RTF that RtfDocument writes back into Windows-1252 text (\par as CR LF),
// skipping the font table; fails on unbalanced braces.
std::string ReadRtf(const std::string& rtf)
{
    // A minimal reader for this writer's output, not for RTF in general: control words it does not
    // know are dropped together with their number.
    std::string text;
    int depth = 0;
    int skipDepth = 0; // inside a destination group being skipped
    for (std::size_t i = 0; i < rtf.size(); ++i) {
        // Raw CR and LF carry no text in RTF and are passed over. The writer puts a newline after
        // \par, which would otherwise count as a second break.
        const char c = rtf[i];
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // Compared before the depth goes down. In "{\rtf1{\fonttbl{\f0 ...}}" the word fonttbl
            // sets skipDepth to 2; the brace closing the font entry is seen at depth 3 and changes
            // nothing, the next one at depth 2 ends the skipping.
            if (depth == skipDepth)
                skipDepth = 0;
            --depth;
            EXPECT_GE(depth, 0);
        } else if (c == '\r' || c == '\n') {
        } else if (c == '\\') {
            // A backslash as the very last character makes at() throw, so cut-off output fails the
            // test instead of reading past the end.
            const char next = rtf.at(i + 1);
            if (next == '\\' || next == '{' || next == '}') {
                if (skipDepth == 0)
                    text += next;
                ++i;
            } else if (next == '\'') {
                const auto byte = static_cast<char>(std::stoi(rtf.substr(i + 2, 2), nullptr, 16));
                if (skipDepth == 0)
                    text += byte;
                // The escape \'e4 is four characters long: three are skipped here and the loop's
                // own step takes the fourth.
                i += 3;
            } else {
                std::size_t end = i + 1;
                while (end < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[end])))
                    ++end;
                const std::string word = rtf.substr(i + 1, end - i - 1);
                while (end < rtf.size() &&
                       (std::isdigit(static_cast<unsigned char>(rtf[end])) || rtf[end] == '-'))
                    ++end;
                // One space after a control word is its delimiter and not text. "a\tab b"
                // therefore reads as a, tab, b; a second space would be kept.
                if (end < rtf.size() && rtf[end] == ' ')
                    ++end;
                // One short of the end, because the loop adds 1.
                i = end - 1;
                if (word == "fonttbl" && skipDepth == 0)
                    skipDepth = depth;
                else if (skipDepth == 0 && word == "par")
                    text += "\r\n";
                else if (skipDepth == 0 && word == "tab")
                    text += '\t';
            }
        } else if (skipDepth == 0 && depth > 0) {
            text += c;
        }
    }
    EXPECT_EQ(depth, 0);
    return text;
}

TEST(RtfText, EscapesAndRoundTrips)
{
    const std::string header = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fmodern Courier New;}}";
    const struct
    {
        std::string text, body;
    } cases[] = {
        {"", ""},
        {"plain 12,50", "plain 12,50"},
        {"{a}\\b", "\\{a\\}\\\\b"},
        {"K\xE4se \x80", "K\\'e4se \\'80"},
        {"x\r\ny", "x\\par\ny"},
        {"x\r\n\r\n", "x\\par\n\\par\n"},
        {"a\tb", "a\\tab b"},
    };
    for (const auto& c : cases) {
        const std::string rtf = RtfDocument(c.text);
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        EXPECT_EQ(rtf.rfind(header, 0), 0u) << rtf;
        EXPECT_NE(rtf.find(c.body), std::string::npos) << c.text << " -> " << rtf;
        EXPECT_EQ(ReadRtf(rtf), c.text) << rtf;
    }
    // Every byte value comes back.
    std::string all;
    // CR and LF are left out because ReadRtf returns a break as the pair CR LF, never as one of
    // them alone; the tab has its own case above.
    for (int b = 1; b < 256; ++b)
        if (b != '\r' && b != '\n' && b != '\t')
            all += static_cast<char>(b);
    EXPECT_EQ(ReadRtf(RtfDocument(all)), all);
}

// The log as the monitor must show it: CR LF, and a CR or LF on its own, as a line break.
QString Visible(const std::string& log)
{
    QString text = FromCp1252(log);
    // The pair has to go first. With single CRs replaced before it, "a\r\nb" would turn into two
    // line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

TEST(FunctionMonitorWindow, ShowsTheLogAndSavesItAsRtf)
{
    FunkMonLog log;
    log.FunkMonLine("vorher");
    TFunkMonForm form(log);
    EXPECT_EQ(form.windowTitle(), "Kasse-Monitor");
    EXPECT_EQ(TagOf(&form), 22);
    auto* mon = Child<QPlainTextEdit>(form, "Mon");
    ASSERT_NE(mon, nullptr);
    EXPECT_TRUE(mon->isReadOnly());
    EXPECT_EQ(mon->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(mon->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(mon->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QAction* save = nullptr;
    QAction* clear = nullptr;
    for (QAction* action : form.findChildren<QAction*>()) {
        if (TagOf(action) == 51)
            save = action;
        if (TagOf(action) == 52)
            clear = action;
    }
    ASSERT_TRUE(save && clear);
    EXPECT_EQ(save->text(), "Speichern");
    EXPECT_EQ(clear->text(), "Löschen");
    form.Flush();
    EXPECT_EQ(mon->toPlainText(), Visible(log.Text()));

    enum Op
    {
        Line,
        Append,
        Clear
    };
    const struct
    {
        Op op;
        std::string text;
    } steps[] = {
        {Line, "Item 1"},     {Append, " K\xE4se"},     {Append, " 1,50\x80"},
        {Line, ""},           {Append, "mit\r\nBruch"}, {Append, "geteilt\r"},
        {Append, "\nweiter"}, {Append, "\nnur LF"},     {Line, "{TLV}"},
        {Clear, ""},          {Line, "erste"},          {Line, "zweite"},
        {Append, ""},         {Line, "\\ende"},
    };
    for (const auto& step : steps) {
        if (step.op == Line)
            log.FunkMonLine(step.text);
        else if (step.op == Append)
            log.FunkMonAppend(step.text);
        else
            clear->trigger();
        form.Flush();
        EXPECT_EQ(mon->toPlainText(), Visible(log.Text())) << step.text;
    }
    form.Flush();
    EXPECT_EQ(mon->toPlainText(), "erste\nzweite\n\\ende");

    log.FunkMonAppend(" K\xE4se\r\nNeu");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("log.txt"));

    // Cancelled: nothing written.
    form.SetFileNameAsker([] { return QString(); });
    save->trigger();
    EXPECT_FALSE(QFile::exists(target));

    form.SetFileNameAsker([&] { return target; });
    save->trigger();
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    const std::string rtf(written.constData(), static_cast<std::size_t>(written.size()));
    EXPECT_EQ(rtf, RtfDocument(log.Text()));
    EXPECT_EQ(ReadRtf(rtf), log.Text());

    const Status failed = form.WriteLogFile(dir.filePath(QStringLiteral("fehlt/log.txt")));
    EXPECT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());

    form.show();
    QSignalSpy closed(&form, &TFunkMonForm::closedByUser);
    EXPECT_TRUE(form.close());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(form.isVisible());
    log.FunkMonLine("unsichtbar");
    form.Flush();
    EXPECT_EQ(mon->toPlainText(), Visible(log.Text()));
}

TEST(FunctionMonitorWindow, GathersLinesWhileHiddenAndAFewTimesASecondWhileShown)
{
    FunkMonLog log;
    TFunkMonForm form(log);
    auto* mon = Child<QPlainTextEdit>(form, "Mon");
    ASSERT_NE(mon, nullptr);
    // Hidden: nothing reaches the control, however long the log grows.
    for (int i = 0; i < 50; ++i)
        log.FunkMonLine("Zeile " + std::to_string(i));
    // Gives a wrongly queued refresh the chance to run, so that the empty control means something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(mon->toPlainText().isEmpty());
    form.show();
    // No event loop runs in between: the showing itself has to fill the control.
    EXPECT_EQ(mon->toPlainText(), Visible(log.Text()));

    // Shown: the lines arrive together, at most four times a second.
    log.FunkMonLine("eins");
    // Both calls fall into the same interval and have to appear together in one refresh.
    log.FunkMonAppend(" zwei");
    EXPECT_NE(mon->toPlainText(), Visible(log.Text()));
    QCoreApplication::processEvents();
    EXPECT_NE(mon->toPlainText(), Visible(log.Text())) << "a quarter second after the showing";
    EXPECT_TRUE(QTest::qWaitFor([&] { return mon->toPlainText() == Visible(log.Text()); }, 1000));
    form.hide();
}

// The window grew by 58 KB a sale in a mass run: its document kept every line. It keeps
// the recent lines and says so; hidden, it keeps nothing and shows the log's recent part
// when it appears.
TEST(FunctionMonitorWindow, KeepsTheRecentLinesAndSaysSo)
{
    FunkMonLog log;
    TFunkMonForm form(log);
    auto* mon = Child<QPlainTextEdit>(form, "Mon");
    auto* note = Child<QLabel>(form, "MonNote");
    form.show();
    // Events are handled every 1000 lines, so refreshes can come while the log grows as well as
    // after it. The last lines may still be pending at the end, hence the wait.
    for (int i = 0; i < 25000; ++i) {
        log.FunkMonLine("Zeile " + std::to_string(i));
        if (i % 1000 == 0)
            QCoreApplication::processEvents();
    }
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return mon->toPlainText().endsWith(QStringLiteral("Zeile 24999")); }, 1000));
    // 25,000 lines were logged, so at least 5,000 have to be gone from the document.
    EXPECT_LE(mon->document()->blockCount(), 20000);
    EXPECT_TRUE(mon->toPlainText().endsWith(QStringLiteral("Zeile 24999")));
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains(QStringLiteral("20000"))) << note->text().toStdString();

    form.hide();
    for (int i = 0; i < 60000; ++i)
        log.FunkMonLine(std::string(40, 'x') + std::to_string(i));
    form.show();
    // Only the end is compared, since the log may hold more than the window keeps. The last 20
    // characters are 15 times x and then 59999, which identifies the very last line.
    EXPECT_EQ(mon->toPlainText().right(20), Visible(log.Text()).right(20));
    EXPECT_LE(mon->document()->blockCount(), 20000);
    form.hide();
}

// A CR LF split between two pieces is still one line break.
TEST(RtfText, PiecesWriteWhatTheWholeTextWrites)
{
    const std::string text = "a\r\nb\rc\nd\r\n\r\n{K\xE4se}\r";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        RtfWriter writer;
        std::string rtf = RtfWriter::Head() + writer.Body(text.substr(0, cut));
        rtf += writer.Body(text.substr(cut)) + RtfWriter::Tail();
        EXPECT_EQ(rtf, RtfDocument(text)) << cut;
    }
}

// After a mass run of 1,000 sales Speichern wrote 197 of them, starting inside one, and
// the note stayed in the language it was written in. The log spills its older lines to
// the disk; Speichern writes all of it and the note follows the language.
TEST(FunctionMonitorWindow, SpeichernWritesTheWholeLogAndTheNoteFollowsTheLanguage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FunkMonLog log;
    ASSERT_TRUE(log.SpillTo(dir.path().toStdString()));
    TFunkMonForm form(log);
    std::map<int, QString> texts = {{104, QStringLiteral("Der Monitor zeigt die letzten %1 Zeilen; Speichern "
                                                         "schreibt das ganze Protokoll.")}};
    form.SetLangText([&](int n) { return texts[n]; });
    auto* note = Child<QLabel>(form, "MonNote");
    form.show();
    std::string written;
    for (int i = 0; i < 120000; ++i) {
        const std::string line = "Verkauf " + std::to_string(i / 40) + " Zeile " + std::to_string(i);
        log.FunkMonLine(line);
        written += (i > 0 ? "\r\n" : "") + line;
    }
    ASSERT_GT(log.SpilledBytes(), 0u);
    form.Flush();
    ASSERT_TRUE(note->isVisible());
    EXPECT_EQ(note->text().toStdString(),
              "Der Monitor zeigt die letzten 20000 Zeilen; Speichern schreibt das ganze Protokoll.");
    texts[104] = QStringLiteral("Monitor pokazuje ostatnie %1 wierszy; „Zapisz” zapisuje cały dziennik.");
    form.LanguageChanged();
    EXPECT_EQ(note->text(),
              QStringLiteral("Monitor pokazuje ostatnie 20000 wierszy; „Zapisz” zapisuje cały dziennik."));
    // Its lines show whole in the window's width.
    form.resize(320, 300);
    QTest::qWait(20);
    EXPECT_GE(note->height(), note->heightForWidth(note->width())) << note->text().toStdString();

    const QString target = dir.filePath(QStringLiteral("monitor.rtf"));
    form.SetFileNameAsker([&] { return target; });
    form.SaveLog();
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    const std::string rtf(saved.constData(), static_cast<std::size_t>(saved.size()));
    EXPECT_TRUE(rtf == RtfDocument(written)) << "saved " << rtf.size() << " bytes";
    form.hide();
}

TEST(DebugWindow, OptionsAndTheEditingProtocol)
{
    TDebugForm form;
    EXPECT_EQ(form.windowTitle(), "Debug");
    EXPECT_EQ(TagOf(&form), 0);
    auto* hash = Child<QCheckBox>(form, "CheckHash");
    auto* ver = Child<QCheckBox>(form, "CheckVer");
    auto* manVer = Child<QCheckBox>(form, "CheckManVer");
    auto* trans = Child<QCheckBox>(form, "CheckTrans");
    auto* memo = Child<QPlainTextEdit>(form, "SendMemo");
    auto* send = Child<QPushButton>(form, "Button1");
    ASSERT_TRUE(hash && ver && manVer && trans && memo && send);
    const struct
    {
        QAbstractButton* box;
        int tag;
        const char* caption;
    } controls[] = {
        {hash, 400, "Hashen auf ZEM"},
        {ver, 401, "Verifikation auf ZEM"},
        {manVer, 402, "Datensatzmanipulation"},
        {trans, 403, "Transaktionsmanipulation"},
        {send, 404, "Send"},
    };
    for (const auto& c : controls) {
        EXPECT_EQ(TagOf(c.box), c.tag);
        EXPECT_EQ(c.box->text(), QString::fromUtf8(c.caption));
        EXPECT_FALSE(c.box->isChecked());
    }
    // Before the first showing the layout has not placed its widgets; without this the x positions
    // would mean nothing.
    form.layout()->activate();
    EXPECT_GT(manVer->x(), ver->x());
    EXPECT_EQ(form.SendState(), 1);

    QSignalSpy changed(&form, &TDebugForm::optionsChanged);
    form.SetVerifyOnModule(true);
    EXPECT_TRUE(form.VerifyOnModule());
    EXPECT_EQ(changed.count(), 1);
    hash->click();
    trans->click();
    manVer->click();
    EXPECT_TRUE(form.HashOnModule() && form.EditTransaction() && form.EditVerify());
    // One signal from the setter and one from each of the three clicks: a change made in code is
    // announced like one by hand.
    EXPECT_EQ(changed.count(), 4);

    // "Send" pressed after an edit: the edited text goes out.
    QTimer::singleShot(50, &form, [&] {
        // Runs inside WaitForEdit, which handles events while it blocks. The text it was given has
        // to be in the memo by then.
        EXPECT_EQ(memo->toPlainText(), "80 2A 00 00 00");
        memo->setPlainText(QStringLiteral("80 2A 00 00 01"));
        send->click();
    });
    // The state tells how the last wait stands: 1 while an answer is awaited, 0 once Send was
    // pressed, -1 after a wait was broken off.
    EXPECT_EQ(form.WaitForEdit("80 2A 00 00 00"), std::optional<std::string>("80 2A 00 00 01"));
    EXPECT_EQ(form.SendState(), 0);
    EXPECT_TRUE(form.isVisible());

    // A click on a manipulation box waits for the operator again; a disabled one cannot.
    trans->click();
    EXPECT_EQ(form.SendState(), 1);
    // Puts the state back to 0, so that the click on the disabled box would be noticed if it had
    // an effect.
    send->click();
    trans->setEnabled(false);
    trans->click();
    EXPECT_EQ(form.SendState(), 0);
    trans->setEnabled(true);

    // Closed while waiting: nothing edited, and the next sale is not stopped again.
    QSignalSpy closed(&form, &TDebugForm::closedByUser);
    QTimer::singleShot(50, &form, [&] { form.close(); });
    // The state is still 0 from the last Send, yet the call has to wait afresh until the timer
    // closes the window. No value, rather than an empty text, means that nothing was sent.
    EXPECT_EQ(form.WaitForEdit("80 2A 00 00 02"), std::nullopt);
    EXPECT_EQ(form.SendState(), -1);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(form.isVisible());
    // Closing clears the two manipulation options and leaves hashing and verification as set.
    // CheckManVer was still ticked until then, so its change comes from the close.
    EXPECT_TRUE(form.HashOnModule());
    EXPECT_TRUE(form.VerifyOnModule());
    EXPECT_FALSE(form.EditTransaction());
    EXPECT_FALSE(form.EditVerify());

    // The main window closing ends a wait the same way.
    QTimer::singleShot(50, &form, [&] { form.AbortWait(); });
    EXPECT_EQ(form.WaitForEdit("00"), std::nullopt);
    EXPECT_EQ(form.SendState(), -1);
    EXPECT_FALSE(form.isVisible());
}

TEST(InitWindow, BarRunsToTheEndAndTheLanguageFollowsShowAndHide)
{
    int languagePasses = 0;
    TInitForm form([&] { ++languagePasses; });
    EXPECT_EQ(TagOf(&form), 60);
    auto* label = Child<QLabel>(form, "Label1");
    auto* bar = Child<QProgressBar>(form, "InitBar");
    auto* warning = Child<QPlainTextEdit>(form, "Warnung");
    auto* closeB = Child<QPushButton>(form, "closeB");
    ASSERT_TRUE(label && bar && warning && closeB);
    EXPECT_EQ(TagOf(label), 60);
    EXPECT_EQ(label->text(), "Initialisierung");
    EXPECT_EQ(bar->geometry(), QRect(8, 35, 133, 18));
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_EQ(bar->value(), 20);
    EXPECT_EQ(warning->geometry().topLeft(), QPoint(3, 65));
    // Lower bounds only: the memo may grow with the font so that the whole warning fits.
    EXPECT_GE(warning->width(), 202);
    EXPECT_GE(warning->height(), 98);
    EXPECT_EQ(warning->toPlainText().split('\n').size(), 6);
    EXPECT_TRUE(
        warning->toPlainText().contains(QStringLiteral("Sie gewährleistet NICHT die Sicherheit, \n")));
    // isHidden and not isVisible: while the form is unshown, isVisible is false for its other
    // children as well and would prove nothing.
    EXPECT_TRUE(closeB->isHidden());

    // Heading, bar and the whole warning inside the window, with nothing left to scroll.
    EXPECT_GE(form.width(), label->fontMetrics().horizontalAdvance(label->text()) + 12);
    EXPECT_TRUE(form.rect().contains(label->geometry()));
    EXPECT_TRUE(form.rect().contains(bar->geometry()));
    EXPECT_TRUE(form.rect().contains(warning->geometry()));

    std::vector<int> values;
    // Connected after the bar already stands at 20, so the list holds only the steps that follow
    // the showing.
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) { values.push_back(value); });
    form.show();
    EXPECT_EQ(languagePasses, 1);
    QTest::qWait(450);
    // A scroll range of 0 means that the text fits completely; it is read once the shown window
    // has had time to lay itself out.
    EXPECT_EQ(warning->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(warning->horizontalScrollBar()->maximum(), 0);
    // A busy machine may be late, never early.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == 100; }, 2000));
    // Steps of 20, each seen once and in order, even when the timer runs late.
    EXPECT_EQ(values, (std::vector<int>{40, 60, 80, 100}));
    // Time enough for a step too many to show: the bar has to stay at its end.
    QTest::qWait(150);
    EXPECT_EQ(bar->value(), 100);

    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(languagePasses, 2);
    form.show();
    form.ModuleReady();
    EXPECT_FALSE(form.isVisible());
    // The callback runs at each showing and each hiding: show 1, close 2, show 3, and 4 when
    // ModuleReady hides the window.
    EXPECT_EQ(languagePasses, 4);
}

} // namespace
} // namespace kasse
