/*
 * Starts the program: sets up Qt and the fonts, parses the arguments, creates the program and runs
 * it. The exit code is 2 for bad arguments, 1 for a failed creation, otherwise what Exec returns.
 */
#include "application.h"
#include "fonts.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VUDaZodov"));
    kasse::InstallFontSubstitutions();

    auto options = kasse::ParseProgramArguments(QApplication::arguments());
    if (!options) {
        std::fprintf(stderr, "kasse: %s\n", options.error().c_str());
        return 2;
    }
    kasse::Program program(std::move(options).value());
    if (const kasse::Status created = program.Create(); !created) {
        std::fprintf(stderr, "kasse: %s\n", created.error().c_str());
        // The box needs the QApplication made above.
        QMessageBox::critical(nullptr, QStringLiteral("Kasse"), QString::fromStdString(created.error()));
        return 1;
    }
    return program.Exec();
}
