// The transport PIN on a first start, against the built-in module and the window's own
// message boxes, driven with key presses and releases as a keyboard sends them: a typo
// costs one try and says how many are left; a blocked module says so, and the ZEM menu
// makes a new one.

#include "app/application.h"
#include "app/init_window.h"
#include "app/pin_dialog.h"
#include "module/zem_module.h"
#include "session/register_session.h"
#include "temp_dir.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace kasse {
namespace {

namespace fs = std::filesystem;

const QString kRefused =
    QStringLiteral("Die Aktivierung ist fehlgeschlagen. Bitte die Transport-PIN prüfen.");
const QString kBlocked =
    QStringLiteral("Die Transport-PIN ist gesperrt: Das ZEM hat drei falsche Eingaben gezählt und lässt sich "
                   "nicht mehr aktivieren. Ein neues eingebautes ZEM legt der Menüpunkt ZEM > neues "
                   "eingebautes ZEM an.");
const QString kRenewQuestion =
    QStringLiteral("Ein neues eingebautes ZEM anlegen? Das bisherige wird beiseitegelegt und signiert in "
                   "dieser Kasse nichts mehr; das neue wartet auf die Transport-PIN.");

QString TriesLeft(int n)
{
    return kRefused + QStringLiteral("\nVerbleibende Versuche: %1").arg(n);
}

// The texts one after the other, readable in a failure message.
std::string Texts(const QStringList& texts)
{
    return texts.join(QStringLiteral(" | ")).toStdString();
}

// Where a key goes: the modal window in front, into its focused control.
QWidget* KeyTarget()
{
    QWidget* front = QApplication::activeModalWidget();
    if (!front)
        return nullptr;
    return front->focusWidget() ? front->focusWidget() : front;
}

// Someone at the keyboard. Every message box is read and closed with Enter: the press
// closes it, the release then reaches what is in front afterwards, the PIN dialog. The
// PIN dialog gets the steps given, in order; with none left, Esc.
class Operator
{
public:
    using Step = std::function<void(TPINForm&)>;
    // Boxes beyond this are closed without a key, so that a box that keeps coming back
    // fails the test instead of running forever.
    static constexpr int kMaxBoxes = 8;

    Operator()
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
        m_poll.start(20);
    }

    void AtPinDialog(Step step) { m_steps.push_back(std::move(step)); }
    const QStringList& Boxes() const { return m_boxes; }

private:
    void Poll()
    {
        if (m_posted)
            return;
        QWidget* front = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(front)) {
            Post([this, box = QPointer<QMessageBox>(box)] {
                if (box)
                    Answer(*box);
            });
        } else if (auto* dialog = qobject_cast<TPINForm*>(front)) {
            // Esc; a dialog that does not close on it is closed all the same, so the test ends.
            Step step = [this](TPINForm& d) {
                if (++m_escapes > 2)
                    d.reject();
                else
                    QTest::keyClick(KeyTarget(), Qt::Key_Escape);
            };
            if (!m_steps.empty()) {
                step = std::move(m_steps.front());
                m_steps.pop_front();
            }
            Post([step = std::move(step), dialog = QPointer<TPINForm>(dialog)] {
                if (dialog)
                    step(*dialog);
            });
        }
    }

    // Acts from the loop, not from the poll: what it opens runs a loop of its own, in
    // which the poll must go on.
    void Post(std::function<void()> action)
    {
        m_posted = true;
        QTimer::singleShot(0, [this, action = std::move(action)] {
            m_posted = false;
            action();
        });
    }

    void Answer(QMessageBox& box)
    {
        m_boxes.push_back(box.text());
        if (m_boxes.size() > kMaxBoxes) {
            box.done(QMessageBox::Ok);
            return;
        }
        QTest::keyPress(&box, Qt::Key_Return);
        if (QWidget* target = KeyTarget())
            QTest::keyRelease(target, Qt::Key_Return);
    }

    QTimer m_poll;
    bool m_posted = false;
    std::deque<Step> m_steps;
    int m_escapes = 0;
    QStringList m_boxes;
};

// Types the digits into the PIN field and presses Enter there.
void TypePin(TPINForm& dialog, const char* digits)
{
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("PINEdit"));
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, QString::fromLatin1(digits));
    QTest::keyPress(edit, Qt::Key_Return);
    if (QWidget* target = KeyTarget())
        QTest::keyRelease(target, Qt::Key_Return);
}

// What the dialog shows under the field, and whether the field still takes digits.
struct DialogState
{
    QString notice;
    bool fieldEnabled = false;
};

DialogState Read(const TPINForm& dialog)
{
    const auto* notice = dialog.findChild<QLabel*>(QStringLiteral("PINNotice"));
    const auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("PINEdit"));
    return {notice && notice->isVisible() ? notice->text() : QString(), edit && edit->isEnabled()};
}

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class PinRecoveryTest : public ::testing::Test
{
protected:
    // A first start: the built-in module is made and asks for its transport PIN.
    void Start()
    {
        ProgramOptions options;
        options.data.root = m_dir.Path();
        options.usePcsc = false;
        m_program = std::make_unique<Program>(std::move(options));
        // No message loop runs in the tests: ending it must not stop later dialogs.
        m_program->SetQuit([] {});
        const Status created = m_program->Create();
        ASSERT_TRUE(created) << created.error();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_program->Windows().init->isVisible(); }, 20000));
    }

    // The activations that reached the module, as the card monitor logs them.
    int ActivationsSent() const
    {
        const std::string log = m_program->Session().CardMonitorLines().Text();
        int count = 0;
        for (std::size_t at = log.find("REPORT ZEM Activate"); at != std::string::npos;
             at = log.find("REPORT ZEM Activate", at + 1))
            ++count;
        return count;
    }

    ModuleInfo InfoOf(const fs::path& state) const
    {
        auto module = ZemModule::Open(state.string());
        EXPECT_TRUE(module) << (module ? std::string() : module.error());
        return module ? module.value()->Info() : ModuleInfo{};
    }

    test::TempDir m_dir;
    Operator m_operator;
    std::unique_ptr<Program> m_program;
};

TEST_F(PinRecoveryTest, ATypoCostsOneTryAndTheDialogSaysHowManyAreLeft)
{
    DialogState afterTypo;
    m_operator.AtPinDialog([](TPINForm& d) { TypePin(d, "111111"); });
    m_operator.AtPinDialog([&](TPINForm& d) {
        afterTypo = Read(d);
        TypePin(d, "123456");
    });
    Start();

    EXPECT_EQ(Texts(m_operator.Boxes()), Texts({TriesLeft(2)}));
    EXPECT_EQ(afterTypo.notice.toStdString(), TriesLeft(2).toStdString());
    EXPECT_TRUE(afterTypo.fieldEnabled);
    EXPECT_EQ(ActivationsSent(), 2) << "one per PIN typed";
    EXPECT_FALSE(m_program->Windows().pin->isVisible());

    m_program.reset();
    const ModuleInfo module = InfoOf(m_dir.Path() / "ZEM" / "zem-state.db");
    EXPECT_EQ(module.lifecycle, 3) << "activated";
}

// The box read "Aktywacja nie powiodla sie. Sprawdz ... Pozostale próby": Windows-1252 lacks
// the Polish letters. The boxes show the language file's texts, as the dialog does.
TEST_F(PinRecoveryTest, MessageBoxesKeepEveryLetterOfThePolishTexts)
{
    m_operator.AtPinDialog([](TPINForm& d) { TypePin(d, "123456"); });
    Start();
    m_program->ApplyLanguage("Polish");
    DialogState afterTypo;
    m_operator.AtPinDialog([](TPINForm& d) { TypePin(d, "111111"); });
    m_operator.AtPinDialog([&](TPINForm& d) {
        afterTypo = Read(d);
        TypePin(d, "123456");
    });
    auto* renew = m_program->MainWindow().findChild<QAction*>(QStringLiteral("NeuesZEM1"));
    ASSERT_NE(renew, nullptr);
    renew->trigger();

    const QString refused = QStringLiteral("Aktywacja nie powiodła się. Sprawdź PIN transportowy.\n"
                                           "Pozostałe próby: 2");
    ASSERT_EQ(m_operator.Boxes().size(), 2) << Texts(m_operator.Boxes());
    EXPECT_TRUE(m_operator.Boxes()[0].contains(QStringLiteral("ł"))) << Texts(m_operator.Boxes());
    EXPECT_EQ(m_operator.Boxes()[1].toStdString(), refused.toStdString());
    EXPECT_EQ(afterTypo.notice.toStdString(), refused.toStdString());
}

TEST_F(PinRecoveryTest, ABlockedModuleSaysSoAndTheZemMenuMakesANewOne)
{
    DialogState blocked;
    for (const char* typo : {"111111", "222222", "333333"})
        m_operator.AtPinDialog([typo](TPINForm& d) { TypePin(d, typo); });
    m_operator.AtPinDialog([&](TPINForm& d) {
        blocked = Read(d);
        // Enter now only closes the dialog.
        QTest::keyClick(KeyTarget(), Qt::Key_Return);
        EXPECT_FALSE(d.isVisible());
    });
    Start();

    EXPECT_EQ(Texts(m_operator.Boxes()), Texts({TriesLeft(2), TriesLeft(1), kBlocked}));
    EXPECT_EQ(blocked.notice.toStdString(), kBlocked.toStdString());
    EXPECT_FALSE(blocked.fieldEnabled);
    EXPECT_EQ(ActivationsSent(), 3);

    // ZEM > neues eingebautes ZEM: asked first, then the new module's PIN question.
    m_operator.AtPinDialog([](TPINForm& d) { TypePin(d, "123456"); });
    auto* renew = m_program->MainWindow().findChild<QAction*>(QStringLiteral("NeuesZEM1"));
    ASSERT_NE(renew, nullptr);
    renew->trigger();

    EXPECT_EQ(Texts(m_operator.Boxes().mid(3)), Texts({kRenewQuestion}));
    EXPECT_EQ(ActivationsSent(), 4);
    EXPECT_FALSE(m_program->Windows().pin->isVisible());

    m_program.reset();
    const fs::path zem = m_dir.Path() / "ZEM";
    const ModuleInfo old = InfoOf(zem / "zem-state-old1.db");
    EXPECT_EQ(old.lifecycle, 2) << "the blocked module is kept as it was";
    EXPECT_EQ(old.pinTriesLeft, 0);
    const ModuleInfo fresh = InfoOf(zem / "zem-state.db");
    EXPECT_EQ(fresh.lifecycle, 3);
    EXPECT_NE(fresh.certificate, old.certificate);

    // Each journal pair names the module that answered its records.
    std::set<std::string> certificates;
    int pairs = 0;
    const std::regex certificate("<certificate>([^<]*)</certificate>");
    for (const auto& entry : fs::directory_iterator(m_dir.Path() / "Journal")) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 5 || name.compare(name.size() - 5, 5, "S.xml") != 0)
            continue;
        ++pairs;
        std::smatch found;
        const std::string text = ReadFile(entry.path());
        ASSERT_TRUE(std::regex_search(text, found, certificate)) << name;
        certificates.insert(found[1]);
    }
    EXPECT_EQ(pairs, 2);
    EXPECT_EQ(certificates.size(), 2u);
}

} // namespace
} // namespace kasse
