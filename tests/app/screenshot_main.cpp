// Takes the pictures users see in the docs: the register started in a fresh data folder,
// a secured sale booked with the keyboard, and every window and dialog grabbed.
//   kasse-screenshot DATA_DIR OUT.png LANGUAGE       the main window after the sale
//   kasse-screenshot DATA_DIR OUT_DIR LANGUAGE --all  every screen into OUT_DIR

#include "app/card_error_dialog.h"
#include "app/card_monitor_window.h"
#include "app/debug_window.h"
#include "app/function_monitor_window.h"
#include "app/mass_window.h"
#include "app/rate_editor.h"
#include "app/scan_window.h"
#include "app/time_window.h"
#include "gui_driver.h"

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <cstdio>

namespace {

using namespace kasse;

// The window as the screen shows it, with the frame and title bar a window manager gave
// it (scripts/screenshot runs one); the window's own picture where the screen cannot be
// read.
bool Save(QWidget* window, const QString& file)
{
    window->raise();
    window->activateWindow();
    // Until the window manager has framed it (without one the wait runs out).
    (void)QTest::qWaitFor([window] { return window->frameGeometry() != window->geometry(); }, 1500);
    QTest::qWait(300);
    QPixmap picture;
    if (QScreen* screen = window->screen()) {
        const QRect frame = window->frameGeometry();
        picture = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    }
    if (picture.isNull())
        picture = window->grab();
    if (picture.save(file))
        return true;
    std::fprintf(stderr, "kasse-screenshot: cannot write %s\n", qPrintable(file));
    return false;
}

void BookSale(TVuziVuz& window)
{
    QListView* list = gui::ProductList(window);
    list->setFocus();
    const std::array<std::pair<int, const char*>, 4> sale{{{0, "2"}, {4, ""}, {9, "3"}, {13, ""}}};
    for (const auto& [row, quantity] : sale) {
        gui::SelectProduct(list, row);
        QTest::keyClicks(list, QString::fromLatin1(quantity));
        QTest::keyClick(list, Qt::Key_Insert);
    }
    QTest::keyClick(list, '-');
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_Return);
    gui::SelectProduct(list, 2);
}

// Shows a window as its menu command does, grabs it and hides it again.
bool Grab(QWidget* window, const QDir& out, const char* name)
{
    window->show();
    window->raise();
    const bool saved = Save(window, out.filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
    window->hide();
    return saved;
}

int AllScreens(gui::RunningProgram& program, const QDir& out)
{
    TVuziVuz& window = program.Main();
    const AppWindows& windows = program.Get().Windows();
    window.show();
    bool ok = Save(&window, out.filePath(QStringLiteral("main-window-start.png")));

    window.ToggleBookingLinePanel();
    BookSale(window);
    // The clock shows the time once its timer ran.
    QTest::qWait(1100);
    ok = Save(&window, out.filePath(QStringLiteral("main-window-sale.png"))) && ok;

    // The scanner as its menu command opens it, beside the main window: the whole screen.
    if (auto* scan = window.findChild<QAction*>(QStringLiteral("Scanner1")))
        scan->trigger();
    QTest::qWait(400);
    ok = Save(windows.scanner, out.filePath(QStringLiteral("scanner.png"))) && ok;
    if (QScreen* screen = window.screen()) {
        const QString file = out.filePath(QStringLiteral("scanner-beside.png"));
        ok = screen->grabWindow(0).save(file) && ok;
    }
    windows.scanner->close();

    window.ReportButtonClick();
    ok = Save(&window, out.filePath(QStringLiteral("daily-closing.png"))) && ok;
    window.ReportButtonClick();

    windows.pin->Reset();
    ok = Grab(windows.pin, out, "pin-dialog") && ok;
    ok = Grab(windows.cardError, out, "card-error") && ok;
    // With the rates, as its menu command shows it.
    if (auto* rates = window.findChild<QAction*>(QStringLiteral("EditiereUStS1")))
        rates->trigger();
    ok = Save(windows.rates, out.filePath(QStringLiteral("rate-editor.png"))) && ok;
    windows.rates->hide();
    ok = Grab(windows.time, out, "time") && ok;
    ok = Grab(windows.debug, out, "debug") && ok;
    ok = Grab(windows.cardMonitor, out, "card-monitor") && ok;
    ok = Grab(windows.funcMonitor, out, "function-monitor") && ok;

    // A short mass run: ten sales, then the window as it ends.
    windows.mass->show();
    if (auto* count = windows.mass->findChild<QLineEdit*>(QStringLiteral("kTrEdit")))
        count->setText(QStringLiteral("10"));
    if (auto* start = windows.mass->findChild<QPushButton*>(QStringLiteral("maStart")))
        start->click();
    ok = QTest::qWaitFor([&] { return !windows.mass->Running(); }, 60000) && ok;
    ok = Save(windows.mass, out.filePath(QStringLiteral("mass-run.png"))) && ok;
    windows.mass->hide();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    // The program name counts as an argument, so three words after it make 4 and the form with
    // --all makes 5. A fifth word other than --all gives the usage text and exit code 2.
    const bool all = args.size() == 5 && args[4] == QStringLiteral("--all");
    if (args.size() != 4 && !all) {
        std::fprintf(stderr, "usage: kasse-screenshot DATA_DIR OUT.png LANGUAGE\n"
                             "       kasse-screenshot DATA_DIR OUT_DIR LANGUAGE --all\n");
        return 2;
    }
    // Deletes the whole folder with all it holds, so DATA_DIR must be one that may be lost. It has
    // to happen before the register opens its data there; a folder that does not exist is no
    // error.
    std::filesystem::remove_all(args[1].toStdString());
    kasse::gui::RunningProgram program(args[1].toStdString());
    // Two failures share this branch: the program could not be created, which has an error text,
    // or it was created but did not become ready in time.
    if (!program.Created() || !program.WaitReady()) {
        std::fprintf(stderr, "kasse-screenshot: the register did not start: %s\n",
                     program.CreateStatus() ? "module not ready" : program.CreateStatus().error().c_str());
        return 1;
    }
    // Must come before the first grab, so that the pictures are in the chosen language.
    program.Get().ApplyLanguage(args[3].toStdString());
    if (all) {
        QDir out(args[2]);
        // The path "." makes the folder itself along with its missing parents, and succeeds if it
        // is there already.
        if (!out.mkpath(QStringLiteral("."))) {
            std::fprintf(stderr, "kasse-screenshot: cannot make %s\n", qPrintable(args[2]));
            return 1;
        }
        const int status = AllScreens(program, out);
        program.Main().close();
        return status;
    }
    TVuziVuz& window = program.Main();
    window.ToggleBookingLinePanel();
    BookSale(window);
    QTest::qWait(1100);
    const bool saved = Save(&window, args[2]);
    window.close();
    return saved ? 0 : 1;
}
