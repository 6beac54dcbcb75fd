// Every window and dialog in each of the four languages, as a trainer puts it on a
// projector: every visible caption fits its room at our fonts, no two visible controls
// overlap where the layout does not lay one over the other, every receipt line and every
// product name of the shipped list shows whole.

#include "app/card_error_dialog.h"
#include "app/card_monitor_window.h"
#include "app/debug_window.h"
#include "app/function_monitor_window.h"
#include "app/mass_window.h"
#include "app/rate_editor.h"
#include "app/scan_window.h"
#include "app/time_window.h"
#include "gui_driver.h"
#include "temp_dir.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <set>

namespace kasse {
namespace {

namespace fs = std::filesystem;

QString Describe(const QWidget* widget)
{
    QString path = widget->objectName();
    for (const QWidget* p = widget->parentWidget(); p; p = p->parentWidget()) {
        if (!p->objectName().isEmpty())
            path = p->objectName() + QLatin1Char('/') + path;
    }
    return path;
}

QString Plain(QString text)
{
    // "&Datei" draws as "Datei".
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

// Why the caption of this control does not fit its room; empty when it fits or has none.
QString CaptionProblem(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty() || !label->pixmap().isNull() || label->textFormat() == Qt::RichText)
            return {};
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                          -label->margin());
        const QFontMetrics metrics(label->font());
        if (label->wordWrap()) {
            const QRect needed =
                metrics.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, label->text());
            return needed.height() <= room.height() && needed.width() <= room.width()
                       ? QString()
                       : QStringLiteral("needs %1x%2, has %3x%4")
                             .arg(needed.width())
                             .arg(needed.height())
                             .arg(room.width())
                             .arg(room.height());
        }
        int width = 0;
        for (const QString& line : label->text().split(QLatin1Char('\n')))
            width = std::max(width, metrics.horizontalAdvance(Plain(line)));
        const int height =
            metrics.lineSpacing() * static_cast<int>(label->text().count(QLatin1Char('\n')) + 1);
        return width <= room.width() && height <= room.height() + metrics.leading()
                   ? QString()
                   : QStringLiteral("needs %1x%2, has %3x%4")
                         .arg(width)
                         .arg(height)
                         .arg(room.width())
                         .arg(room.height());
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (button->text().isEmpty())
            return {};
        // The room the caption needs with the style's frame and margins (a push button's
        // hint adds a least width of its own, which is no part of the caption), and for
        // check boxes and radio buttons their mark beside it.
        const QFontMetrics metrics(button->font());
        QSize needed = button->sizeHint();
        if (qobject_cast<const QPushButton*>(button)) {
            // The style's margin and frame on both sides; its hint adds a least width of
            // 80 of its own, which is no part of the caption.
            const QStyle* style = button->style();
            needed.setWidth(metrics.horizontalAdvance(Plain(button->text())) +
                            2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                            2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button));
        }
        const int height = metrics.height();
        return needed.width() <= button->width() && height <= button->height()
                   ? QString()
                   : QStringLiteral("needs %1x%2, has %3x%4")
                         .arg(needed.width())
                         .arg(height)
                         .arg(button->width())
                         .arg(button->height());
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
        if (group->title().isEmpty())
            return {};
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.rect = group->rect();
        const QRect label =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        const int needed = QFontMetrics(group->font()).horizontalAdvance(Plain(group->title()));
        return label.right() <= group->width() && needed <= label.width() + 1
                   ? QString()
                   : QStringLiteral("title needs %1, has %2").arg(needed).arg(group->width() - label.left());
    }
    return {};
}

bool Checked(const QWidget* widget)
{
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QGroupBox*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QAbstractScrollArea*>(widget);
}

// Controls laid one over the other on purpose: the receipt's code lies in the memo, the
// note over the memo's foot, the daily-closing panel takes the product list's place.
bool MayOverlap(const QWidget* a, const QWidget* b)
{
    static const std::set<QString> kLayered = {QStringLiteral("QRImage"), QStringLiteral("BookingNote"),
                                               QStringLiteral("ReportBox"), QStringLiteral("ProdBox")};
    return kLayered.count(a->objectName()) > 0 && kLayered.count(b->objectName()) > 0;
}

struct Problems
{
    QStringList list;
    void Add(const QString& language, const QWidget* widget, const QString& text, const QString& why)
    {
        list << QStringLiteral("%1: %2 \"%3\": %4").arg(language, Describe(widget), text, why);
    }
};

QString TextOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(widget))
        return group->title();
    return {};
}

void CheckWindow(const QString& language, QWidget* window, Problems& problems)
{
    std::vector<QWidget*> shown;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !Checked(widget) || qobject_cast<QScrollBar*>(widget))
            continue;
        // Parts of composite controls (a spin box's edit, a scroll area's viewport) are
        // the control's own business.
        if (widget->parentWidget() && !Checked(widget->parentWidget()) &&
            !qobject_cast<QGroupBox*>(widget->parentWidget()) && widget->parentWidget() != window &&
            widget->parentWidget()->parentWidget() != window && widget->objectName().isEmpty())
            continue;
        if (const QString why = CaptionProblem(widget); !why.isEmpty())
            problems.Add(language, widget, TextOf(widget), why);
        shown.push_back(widget);
    }
    // Controls on one parent must not cover each other.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            QWidget* a = shown[i];
            QWidget* b = shown[j];
            if (a->parentWidget() != b->parentWidget() || MayOverlap(a, b) || a->objectName().isEmpty() ||
                b->objectName().isEmpty())
                continue;
            if (a->geometry().intersects(b->geometry()))
                problems.Add(language, a, TextOf(a), QStringLiteral("overlaps %1").arg(Describe(b)));
        }
    }
    // Captions side by side keep a gap: "Menge/Anzahl" ran into "Mengeneinheit".
    constexpr int kCaptionGap = 4;
    const auto textOnParent = [](const QLabel* label) {
        const QRect drawn =
            QFontMetrics(label->font())
                .boundingRect(label->contentsRect(), static_cast<int>(label->alignment()), label->text());
        return drawn.translated(label->pos());
    };
    for (std::size_t i = 0; i < shown.size(); ++i) {
        for (std::size_t j = 0; j < shown.size(); ++j) {
            const auto* a = qobject_cast<const QLabel*>(shown[i]);
            const auto* b = qobject_cast<const QLabel*>(shown[j]);
            if (i == j || !a || !b || a->parentWidget() != b->parentWidget() || a->text().isEmpty() ||
                b->text().isEmpty() || a->wordWrap() || b->wordWrap() || !a->pixmap().isNull() ||
                !b->pixmap().isNull() || a->frameShape() != QFrame::NoFrame ||
                b->frameShape() != QFrame::NoFrame)
                continue;
            const QRect ta = textOnParent(a);
            const QRect tb = textOnParent(b);
            if (ta.top() > tb.bottom() || tb.top() > ta.bottom() || ta.left() > tb.left())
                continue;
            if (tb.left() - ta.right() - 1 < kCaptionGap)
                problems.Add(language, a, a->text(),
                             QStringLiteral("touches \"%1\" (%2 px apart)")
                                 .arg(b->text())
                                 .arg(tb.left() - ta.right() - 1));
        }
    }
    // The menu bar shows every menu without an extension arrow.
    for (QMenuBar* bar : window->findChildren<QMenuBar*>()) {
        if (bar->isVisible() && bar->sizeHint().width() > bar->width())
            problems.Add(language, bar, QString(),
                         QStringLiteral("menus need %1, the bar has %2")
                             .arg(bar->sizeHint().width())
                             .arg(bar->width()));
    }
    // A window must fit the controls it holds.
    for (QWidget* widget : shown) {
        const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
        if (!window->rect().contains(inWindow))
            problems.Add(language, widget, TextOf(widget), QStringLiteral("reaches past the window's edge"));
    }
}

class FitCheckTest : public ::testing::TestWithParam<const char*>
{
protected:
    // A data folder the program makes afresh; the program ends before it is removed.
    test::TempDir m_scratch{"kasse-fit"};
    fs::path m_dir = m_scratch.Path() / "kasse";
    std::unique_ptr<gui::RunningProgram> m_program;
};

TEST_P(FitCheckTest, EveryCaptionFitsAndNothingCoversAnything)
{
    const QString language = QString::fromLatin1(GetParam());
    m_program = std::make_unique<gui::RunningProgram>(m_dir);
    ASSERT_TRUE(m_program->Created()) << m_program->CreateStatus().error();
    ASSERT_TRUE(m_program->WaitReady());
    Program& program = m_program->Get();
    program.ApplyLanguage(GetParam());
    TVuziVuz& main = m_program->Main();
    main.show();
    Problems problems;

    // The main window with the booking panel, after a sale with training on.
    main.ToggleBookingLinePanel();
    main.SetTraining(true);
    QListView* list = gui::ProductList(main);
    list->setFocus();
    for (const int row : {0, 3, 12}) {
        gui::SelectProduct(list, row);
        QTest::keyClicks(list, QStringLiteral("2"));
        QTest::keyClick(list, Qt::Key_Insert);
    }
    QTest::keyClick(list, '-');
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_Return);
    for (const int row : {0, 3, 20})
        gui::SelectProduct(list, row); // the price panel follows the selection
    QTest::qWait(50);
    CheckWindow(language, &main, problems);

    // Every line of the receipt and every product name shows whole.
    auto* memo = main.findChild<QPlainTextEdit*>(QStringLiteral("BelegMemo"));
    const QFontMetrics memoMetrics(memo->font());
    const int memoRoom =
        memo->viewport()->width() - 2 * static_cast<int>(memo->document()->documentMargin()) - 1;
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
        if (memoMetrics.horizontalAdvance(block.text()) > memoRoom)
            problems.Add(language, memo, block.text(),
                         QStringLiteral("receipt line needs %1, has %2")
                             .arg(memoMetrics.horizontalAdvance(block.text()))
                             .arg(memoRoom));
    }
    const QFontMetrics listMetrics(list->font());
    for (int row = 0; row < gui::ProductCount(list); ++row) {
        const QRect room = list->visualRect(list->model()->index(row, 0));
        if (listMetrics.horizontalAdvance(gui::ProductName(list, row)) > room.width() - 4)
            problems.Add(language, list, gui::ProductName(list, row), QStringLiteral("product name cut"));
    }
    EXPECT_EQ(memo->horizontalScrollBar()->value(), 0) << "the receipt scrolled sideways";

    // The daily-closing panel in place of the product list.
    main.ReportButtonClick();
    QTest::qWait(50);
    CheckWindow(language, &main, problems);
    main.ReportButtonClick();

    // Every other window and dialog, shown as the menus show them.
    const AppWindows& windows = program.Windows();
    const std::vector<QWidget*> others = {windows.cardMonitor, windows.init,  windows.mass, windows.scanner,
                                          windows.rates,       windows.debug, windows.pin,  windows.cardError,
                                          windows.funcMonitor, windows.time};
    for (QWidget* window : others) {
        if (window == windows.pin)
            windows.pin->Reset(); // as before every showing
        window->show();
        QTest::qWait(20);
        CheckWindow(language, window, problems);
        window->hide();
    }
    main.SetTraining(false);

    EXPECT_TRUE(problems.list.isEmpty()) << problems.list.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, FitCheckTest,
                         ::testing::Values("Deutsch", "English", "Francais", "Polish"));

} // namespace
} // namespace kasse
