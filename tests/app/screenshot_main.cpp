// Takes the picture of the main window the README shows: the register started in a
// fresh data folder, one secured sale booked with the keyboard, the window grabbed.

#include "gui_driver.h"

#include <QListWidget>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: kasse-screenshot DATA_DIR OUT.png LANGUAGE\n");
        return 2;
    }
    std::filesystem::remove_all(args[1].toStdString());
    kasse::gui::RunningProgram program(args[1].toStdString());
    if (!program.Created() || !program.WaitReady()) {
        std::fprintf(stderr, "kasse-screenshot: the register did not start: %s\n",
                     program.CreateStatus() ? "module not ready" : program.CreateStatus().error().c_str());
        return 1;
    }
    program.Get().ApplyLanguage(args[3].toStdString());
    kasse::TVuziVuz& window = program.Main();
    window.ToggleBookingLinePanel();
    auto* list = window.findChild<QListWidget*>(QStringLiteral("ProdListSel"));
    list->setFocus();
    const std::array<std::pair<int, const char*>, 4> sale{{{0, "2"}, {4, ""}, {9, "3"}, {13, ""}}};
    for (const auto& [row, quantity] : sale) {
        list->setCurrentRow(row);
        QTest::keyClicks(list, QString::fromLatin1(quantity));
        QTest::keyClick(list, Qt::Key_Insert);
    }
    QTest::keyClick(list, '-');
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_Return);
    list->setCurrentRow(2);
    QTest::qWait(300);
    if (!window.grab().save(args[2])) {
        std::fprintf(stderr, "kasse-screenshot: cannot write %s\n", qPrintable(args[2]));
        return 1;
    }
    window.close();
    return 0;
}
