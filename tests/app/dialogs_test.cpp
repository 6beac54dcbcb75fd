// The small dialogs: transport PIN entry, card error, VAT rate editor, and the Tags the
// language pass relies on in the windows whose behaviour comes later.

#include "app/card_error_dialog.h"
#include "app/language_tags.h"
#include "app/mass_window.h"
#include "app/pin_dialog.h"
#include "app/rate_editor.h"
#include "app/scan_window.h"
#include "app/time_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kasse {
namespace {

// Finds a control by its object name. EXPECT is used because ASSERT cannot stand in a function
// that returns a value; a missing control is therefore reported by name, but the caller still gets
// the null pointer.
template <typename T>
T* Child(const QWidget& window, const char* name)
{
    T* child = window.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// The two ways differ after a refusal: Enter keeps the dialog open for another try, the button
// closes it.
enum class Confirm
{
    Enter,
    Button,
};

struct PinCase
{
    const char* typed;
    Confirm confirm;
    bool activates;
    // What the activation must receive, which differs from typed where the field drops characters.
    std::string expectedPin;
    bool staysOpen;
};

// Sets nothing but the outcome; message, tries and blocking keep their defaults.
PinAnswer Answer(bool activated)
{
    PinAnswer answer;
    answer.activated = activated;
    return answer;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of PinCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const PinCase& c, std::ostream* os)
{
    *os << '"' << c.typed << "\" by " << (c.confirm == Confirm::Enter ? "Enter" : "button")
        << (c.activates ? ", accepted" : ", refused");
}

class PinDialogTest : public ::testing::TestWithParam<PinCase>
{
};

TEST_P(PinDialogTest, ConfirmRunsActivationAndClosesAsTheWayOfConfirmingSays)
{
    const PinCase& c = GetParam();
    TPINForm dialog;
    std::vector<std::string> calls;
    dialog.SetActivate([&](const std::string& pin) {
        calls.push_back(pin);
        return Answer(c.activates);
    });
    dialog.Reset();
    // open() returns at once, where exec() would block before any key could be sent.
    dialog.open();
    ASSERT_TRUE(dialog.isVisible());

    auto* edit = Child<QLineEdit>(dialog, "PINEdit");
    QTest::keyClicks(edit, c.typed);
    if (c.confirm == Confirm::Enter)
        QTest::keyClick(edit, Qt::Key_Return);
    else
        QTest::mouseClick(Child<QPushButton>(dialog, "PINButton"), Qt::LeftButton);

    // Must be an ASSERT: the next line reads calls[0], which is not there when nothing was sent.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], c.expectedPin);
    EXPECT_EQ(dialog.isVisible(), c.staysOpen);
    // The result means something only once the dialog has closed. Confirming "123456" with the
    // button and being refused closes it with Rejected, so closing alone does not count as
    // success.
    if (!c.staysOpen) {
        EXPECT_EQ(dialog.result(), c.activates ? QDialog::Accepted : QDialog::Rejected);
    }
}

// The first four rows pair both ways of confirming with both answers, and only Enter with a
// refusal leaves the dialog open. The last row shows that even an empty field is sent when the
// button is pressed.
INSTANTIATE_TEST_SUITE_P(Cases, PinDialogTest,
                         ::testing::Values(PinCase{"123456", Confirm::Enter, true, "123456", false},
                                           PinCase{"123456", Confirm::Enter, false, "123456", true},
                                           PinCase{"123456", Confirm::Button, true, "123456", false},
                                           PinCase{"123456", Confirm::Button, false, "123456", false},
                                           // Only digits go in, and no more than six; an incomplete PIN is
                                           // sent as typed, its length byte says how short it is.
                                           PinCase{"12ab34", Confirm::Button, false, "1234", false},
                                           PinCase{"1234567", Confirm::Enter, false, "123456", true},
                                           PinCase{"12", Confirm::Enter, false, "12", true},
                                           PinCase{"", Confirm::Button, false, "", false}));

TEST(PinDialog, EscClosesWithoutActivationAndAFailedEnterLetsTheOperatorRetype)
{
    TPINForm dialog;
    std::vector<std::string> calls;
    bool succeed = false;
    // Reads succeed by reference, so the test can change the answer between two tries.
    dialog.SetActivate([&](const std::string& pin) {
        calls.push_back(pin);
        return Answer(succeed);
    });
    auto* edit = Child<QLineEdit>(dialog, "PINEdit");

    // A first PIN refused, a second one typed over it and accepted.
    dialog.Reset();
    dialog.open();
    QTest::keyClicks(edit, "111111");
    // Key_Enter is the key on the number pad, while the cases above use Key_Return; both have to
    // confirm.
    QTest::keyClick(edit, Qt::Key_Enter);
    ASSERT_TRUE(dialog.isVisible());
    succeed = true;
    // Nothing is cleared by hand here. The second PIN arrives as "654321" only if the refusal left
    // the old digits emptied or selected; otherwise the limit of six would keep "111111" and drop
    // the new keys.
    QTest::keyClicks(edit, "654321");
    QTest::keyClick(edit, Qt::Key_Enter);
    EXPECT_EQ(calls, (std::vector<std::string>{"111111", "654321"}));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // Shown again: the field is empty, Esc closes and sends nothing.
    calls.clear();
    dialog.Reset();
    // Checked before the dialog is opened, so it is Reset that has to empty the field.
    EXPECT_EQ(edit->text(), QString());
    dialog.open();
    QTest::keyClicks(edit, "123");
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// Keys count when pressed: a held Enter repeats without sending again, and a release
// alone (the one of the Enter that closed a message box) sends nothing.
TEST(PinDialog, OnePressOfEnterIsOneTry)
{
    TPINForm dialog;
    int calls = 0;
    dialog.SetActivate([&](const std::string&) {
        ++calls;
        // Refusing keeps the dialog open, so a second send would reach this counter and not be
        // hidden by a closed window.
        return Answer(false);
    });
    dialog.Reset();
    dialog.open();
    auto* edit = Child<QLineEdit>(dialog, "PINEdit");
    QTest::keyClicks(edit, "111111");
    QTest::keyPress(edit, Qt::Key_Return);
    // The last argument marks the event as an auto-repeat, which QTest::keyPress does not do.
    // sendEvent delivers it before returning, so the event can live on the stack.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(edit, &repeat);
    QTest::keyRelease(edit, Qt::Key_Return);
    // A release with no press before it, of the other Enter key.
    QTest::keyRelease(edit, Qt::Key_Enter);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(dialog.isVisible());
}

// What the module said stays under the field; once it is blocked nothing more is sent
// and Enter or OK only close the dialog. The next showing starts afresh.
TEST(PinDialog, ARefusalStaysShownAndABlockedModuleTakesNoMorePins)
{
    PinAnswer twoLeft;
    twoLeft.triesLeft = 2;
    twoLeft.message = "PIN falsch\nnoch 2";
    PinAnswer blocked;
    blocked.triesLeft = 0;
    blocked.blocked = true;
    // Long enough to need wrapping, which the size checks further down rely on.
    blocked.message = "gesperrt: ZEM > neues eingebautes ZEM, ein langer Text, der umbrochen werden muss";

    // Enter goes to the widget that has the focus, or to the dialog when none has: the field is
    // disabled by then and may have lost it.
    const std::vector<std::pair<const char*, std::function<void(TPINForm&)>>> closings{
        {"Enter",
         [](TPINForm& d) { QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, Qt::Key_Return); }},
        {"OK", [](TPINForm& d) { QTest::mouseClick(Child<QPushButton>(d, "PINButton"), Qt::LeftButton); }},
    };
    for (const auto& [how, closeIt] : closings) {
        SCOPED_TRACE(how);
        TPINForm dialog;
        std::vector<PinAnswer> answers{twoLeft, blocked};
        std::size_t calls = 0;
        // The first call gets twoLeft, the second blocked, and each later one blocked again, since
        // the index stops at 1. The count itself goes on, so a third send shows up as calls being
        // 3 and does not read past the end.
        dialog.SetActivate(
            [&](const std::string&) { return answers[std::min(calls++, answers.size() - 1)]; });
        auto* edit = Child<QLineEdit>(dialog, "PINEdit");
        auto* notice = Child<QLabel>(dialog, "PINNotice");
        dialog.Reset();
        dialog.open();
        EXPECT_FALSE(notice->isVisible());

        QTest::keyClicks(edit, "111111");
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->text(), QStringLiteral("PIN falsch\nnoch 2"));
        // With tries left the field must stay usable; only the blocked answer below disables it.
        EXPECT_TRUE(edit->isEnabled());

        QTest::keyClicks(edit, "222222");
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(calls, 2u);
        EXPECT_EQ(notice->text(), QString::fromStdString(blocked.message));
        EXPECT_FALSE(edit->isEnabled());
        ASSERT_TRUE(dialog.isVisible());
        // The whole text has room inside the dialog.
        EXPECT_TRUE(dialog.rect().contains(notice->geometry()));
        // The label must be at least as high as its wrapped text needs at its present width. Lying
        // inside the dialog is not enough, as the lower lines could still be cut off.
        EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()));

        closeIt(dialog);
        // Still 2: closing a blocked dialog has sent no PIN.
        EXPECT_EQ(calls, 2u);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);

        // The same dialog object is shown again, so Reset has to undo the disabled field, the
        // notice and the typed digits.
        dialog.Reset();
        dialog.open();
        EXPECT_TRUE(edit->isEnabled());
        EXPECT_FALSE(notice->isVisible());
        EXPECT_EQ(edit->text(), QString());
        dialog.reject();
    }
}

TEST(CardErrorDialog, EveryWayOfClosingFinishesTheModalRun)
{
    const std::vector<std::pair<const char*, std::function<void(TCardErrForm&)>>> ways{
        {"Close button", [](TCardErrForm& d) { Child<QPushButton>(d, "Button1")->click(); }},
        {"Esc", [](TCardErrForm& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [](TCardErrForm& d) { d.close(); }},
    };
    // Any value other than QDialog::Rejected (0) and QDialog::Accepted (1) would do, so that it
    // cannot be mistaken for a normal close.
    constexpr int kStuck = 99;
    for (const auto& [way, closeIt] : ways) {
        TCardErrForm dialog;
        // exec() blocks, so the closing is queued first and runs once the dialog's own event loop
        // turns. Naming the dialog as context drops a timer still pending when the dialog is
        // destroyed, so the five-second one cannot touch a dead object. The init-capture is there
        // because a structured binding cannot be captured by name before C++20.
        QTimer::singleShot(0, &dialog, [&dialog, close = closeIt] { close(dialog); });
        // Ends a run that the dialog failed to end, so the test fails instead of hanging.
        QTimer::singleShot(5000, &dialog, [&dialog] { dialog.done(kStuck); });
        EXPECT_NE(dialog.exec(), kStuck) << way;
        EXPECT_FALSE(dialog.isVisible()) << way;
    }
}

class RateEditorTest : public ::testing::Test
{
protected:
    // Six different positions with partly equal values; const, so that every test can compare
    // against what it passed in.
    const VatRateTexts m_rates{"1900", "0700", "1900", "0000", "1070", "0550"};
    TFormUStS m_editor;
    // Stays empty until ratesAccepted fires, which tells "nothing handed over" apart from "handed
    // over unchanged".
    std::optional<VatRateTexts> m_accepted;

    void SetUp() override
    {
        QObject::connect(&m_editor, &TFormUStS::ratesAccepted,
                         [this](const VatRateTexts& r) { m_accepted = r; });
    }

    // Controls count from 1, the array from 0: Rate(2) is "USS2" and shows m_rates[1].
    QLineEdit* Rate(int n) const { return Child<QLineEdit>(m_editor, ("USS" + std::to_string(n)).c_str()); }
};

TEST_F(RateEditorTest, DuringASaleTheRatesAndTheTaxModeAreReadOnly)
{
    // The second argument says that a sale is running.
    m_editor.ShowFor(m_rates, true);
    EXPECT_TRUE(m_editor.isVisible());
    for (int n = 1; n <= 6; ++n) {
        EXPECT_EQ(Rate(n)->text(), m_rates[static_cast<std::size_t>(n - 1)]) << n;
        EXPECT_FALSE(Rate(n)->isEnabled()) << n;
    }
    EXPECT_FALSE(Child<QCheckBox>(m_editor, "exSteuerBox")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(m_editor, "OkButton")->isVisible());
    EXPECT_TRUE(Child<QLabel>(m_editor, "StaticText1")->isVisible());

    // Cancel only hides; nothing reaches the main window.
    Child<QPushButton>(m_editor, "Button2")->click();
    EXPECT_FALSE(m_editor.isVisible());
    EXPECT_FALSE(m_accepted);

    // Once the sale is over the same window is editable again.
    m_editor.ShowFor(m_rates, false);
    EXPECT_TRUE(Rate(1)->isEnabled());
    EXPECT_TRUE(Child<QCheckBox>(m_editor, "exSteuerBox")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(m_editor, "OkButton")->isVisible());
    EXPECT_FALSE(Child<QLabel>(m_editor, "StaticText1")->isVisible());
}

TEST_F(RateEditorTest, OkHidesAndHandsOverTheEditedRates)
{
    m_editor.ShowFor(m_rates, false);
    QLineEdit* second = Rate(2);
    // Typing then replaces the old "0700" and is not added to it.
    second->selectAll();
    // The letters are dropped on the way in: of "0x8a5z0" the digits 0, 8, 5, 0 remain, giving
    // "0850". The other five rates must come back unchanged.
    QTest::keyClicks(second, "0x8a5z0");
    Child<QPushButton>(m_editor, "OkButton")->click();

    EXPECT_FALSE(m_editor.isVisible());
    ASSERT_TRUE(m_accepted);
    VatRateTexts expected = m_rates;
    expected[1] = "0850";
    EXPECT_EQ(*m_accepted, expected);
}

TEST_F(RateEditorTest, TheTaxModeFollowsTheCheckBox)
{
    std::vector<bool> changes;
    QObject::connect(&m_editor, &TFormUStS::exclusiveChanged, [&](bool on) { changes.push_back(on); });
    EXPECT_FALSE(m_editor.Exclusive());
    m_editor.SetExclusive(true);
    EXPECT_TRUE(m_editor.Exclusive());
    // The window has to be visible before the check box is clicked. Showing it must neither change
    // the mode nor signal a change.
    m_editor.ShowFor(m_rates, false);
    QTest::mouseClick(Child<QCheckBox>(m_editor, "exSteuerBox"), Qt::LeftButton);
    EXPECT_FALSE(m_editor.Exclusive());
    // Exactly two signals, one from SetExclusive(true) and one from the click; a further one from
    // ShowFor would make the list longer.
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// The language pass finds captions through these numbers; a wrong one shows another
// control's text.
TEST(DialogTags, ControlsCarryTheirNumbersAndKinds)
{
    // The order matters: Expected::window is an index into this list, so a new window belongs at
    // the end, or the numbers in the table shift.
    std::vector<std::unique_ptr<QWidget>> windows;
    windows.push_back(std::make_unique<TPINForm>());
    windows.push_back(std::make_unique<TCardErrForm>());
    windows.push_back(std::make_unique<TFormUStS>());
    windows.push_back(std::make_unique<TTimeF>());
    windows.push_back(std::make_unique<TMassTransForm>());
    windows.push_back(std::make_unique<TScanForm>());

    struct Expected
    {
        std::size_t window;
        const char* name;
        int tag;
        TagKind kind;
    };
    const Expected expected[] = {
        {0, "Label1", 120, TagKind::Label},
        {1, "ErrTypeLabel", 130, TagKind::Label},
        {1, "Label2", 131, TagKind::Label},
        {1, "Label3", 132, TagKind::Label},
        {2, "UStSLabel", 86, TagKind::Label},
        {2, "StaticText1", 142, TagKind::StaticText},
        {2, "KlassenLabel", 143, TagKind::Label},
        {2, "KlasseLabel1", 144, TagKind::Label},
        {2, "KlasseLabel6", 149, TagKind::Label},
        {2, "exSteuerBox", 150, TagKind::CheckBox},
        {3, "GroupBox1", 23, TagKind::GroupBox},
        {3, "SysLabel", 24, TagKind::Label},
        {3, "AppLabel", 25, TagKind::Label},
        {3, "GlButton", 26, TagKind::RadioButton},
        {3, "SetButton", 29, TagKind::RadioButton},
        {3, "TimePicker", 31, TagKind::Edit},
        {3, "DatePicker", 32, TagKind::Edit},
        {4, "kTrBuchLabel", 350, TagKind::Label},
        {4, "sStkLabel", 353, TagKind::Label},
        {4, "sCheckBed", 354, TagKind::CheckBox},
        {5, "ResetButton", 300, TagKind::Button},
        {5, "WebRadioButton", 301, TagKind::RadioButton},
        {5, "RadioButton3", 302, TagKind::RadioButton},
        {5, "RadioGroup1", 305, TagKind::RadioGroup},
    };
    for (const Expected& e : expected) {
        // Searched as plain QObject because the table mixes labels, buttons, boxes and edits; the
        // kind is checked separately below.
        const QObject* control = windows[e.window]->findChild<QObject*>(e.name);
        ASSERT_NE(control, nullptr) << e.name;
        EXPECT_EQ(TagOf(control), e.tag) << e.name;
        EXPECT_EQ(TagKindOf(control), e.kind) << e.name;
    }
    // Only the rate editor's title follows the language.
    EXPECT_EQ(TagOf(windows[2].get()), 86);
    // Index 2 is left out, being the rate editor, whose title shares number 86 with its UStSLabel.
    for (std::size_t w : {0u, 1u, 3u, 4u, 5u})
        EXPECT_EQ(TagOf(windows[w].get()), 0) << w;
}

} // namespace
} // namespace kasse
