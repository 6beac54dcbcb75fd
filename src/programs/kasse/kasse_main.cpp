#include "app/application.h"
#include "app/first_paint_probe.h"
#include "app/fonts.h"
#include "app/stop_signal_watch.h"
#include "core/command_line.h"
#include "core/file_size_limit.h"
#include "version/version.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>
#include <cstring>

namespace {

// Kept in step with docs/man/kasse.1.scd (the package test compares the options).
const char* const kHelp =
    "usage: kasse [OPTION]...\n"
    "The register's window: books sales onto a receipt and has them signed by the built-in\n"
    "security module or by a card in a PC/SC reader.\n"
    "\n"
    "  --data-dir DIR   the data folder (default $XDG_DATA_HOME/kasse, else\n"
    "                   ~/.local/share/kasse), filled from the shipped defaults when new\n"
    "  --reader NAME    use this PC/SC reader only\n"
    "  --no-pcsc        leave out the readers of the PC/SC service\n"
    "  --no-embedded    leave out the built-in module\n"
    "  -h, --help       show this help and exit\n"
    "  --version        show the version and exit\n"
    "Qt's own options (such as -platform offscreen) are taken too.\n"
    "\n"
    "Exit status: 0 the window was closed; 1 the register could not start (data folder,\n"
    "product list); 2 a bad command line. See kasse(1).\n";

const char* const kShortUsage = "usage: kasse [--data-dir DIR] [--reader NAME] [--no-pcsc] [--no-embedded]\n"
                                "Try 'kasse --help' for more.\n";

// --help and --version are answered before Qt starts, so that they need no display;
// -1 when neither was asked for.
int AnswerWithoutWindow(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--data-dir") == 0 || std::strcmp(arg, "--reader") == 0) {
            ++i;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (std::strcmp(arg, "--version") == 0) {
            std::fputs(kasse::VersionText("kasse").c_str(), stdout);
            return 0;
        }
    }
    return -1;
}

// Without a display Qt would abort; a platform of Qt's own choice (-platform,
// QT_QPA_PLATFORM other than xcb or wayland: offscreen, vnc, ...) needs none of ours.
bool DisplayMissing(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
            return false;
    }
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY"))
        return false;
    if (set("QT_QPA_PLATFORM")) {
        const std::string_view platform = std::getenv("QT_QPA_PLATFORM");
        return platform.substr(0, 3) == "xcb" || platform.substr(0, 7) == "wayland";
    }
    return true;
}

// The desktop entry's icon, rendered from packaging/kasse.svg at build time (packaging/CMakeLists.txt).
QIcon ApplicationIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/kasse.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

int main(int argc, char* argv[])
{
    kasse::TreatFileSizeLimitAsError();
    // --data-dir=DIR and "--" as every GNU program takes them; Qt and the parser below see
    // "--data-dir DIR".
    auto gnu = kasse::GnuArguments::Parse(argc, argv, {"--data-dir", "--reader"});
    if (!gnu) {
        std::fprintf(stderr, "kasse: %s\n%s", gnu.error().c_str(), kShortUsage);
        return 2;
    }
    if (!gnu->Operands().empty()) {
        std::fprintf(stderr, "kasse: unexpected argument '%s'\n%s", gnu->Operands().front().c_str(),
                     kShortUsage);
        return 2;
    }
    // Qt keeps a reference to the count for the life of the application.
    int count = gnu->Argc();
    char** arguments = gnu->Argv();
    if (const int answered = AnswerWithoutWindow(count, arguments); answered >= 0)
        return answered;
    if (DisplayMissing(count, arguments)) {
        std::fputs("kasse: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it in a "
                   "desktop session, or use kasse-cli on a terminal\n",
                   stderr);
        return 2;
    }
    QApplication app(count, arguments);
    // The window's class and Wayland app id name the desktop entry, kasse.desktop.
    QApplication::setApplicationName(QStringLiteral("kasse"));
    QApplication::setDesktopFileName(QStringLiteral("kasse"));
    QApplication::setWindowIcon(ApplicationIcon());
    kasse::InstallFontSubstitutions();

    auto options = kasse::ParseProgramArguments(QApplication::arguments());
    if (!options) {
        std::fprintf(stderr, "kasse: %s\n%s", options.error().c_str(), kShortUsage);
        return 2;
    }
    kasse::FirstPaintProbe::InstallIfAsked(&app);
    kasse::Program program(std::move(options).value());
    // Ended by the session or a kill: the windows go and the journal is closed.
    const kasse::StopSignalWatch stopSignals([&program] { program.Terminate(); });
    if (const kasse::Status created = program.Create(); !created) {
        std::fprintf(stderr, "kasse: %s\n", created.error().c_str());
        QMessageBox::critical(nullptr, QStringLiteral("Kasse"), QString::fromStdString(created.error()));
        return 1;
    }
    return program.Exec();
}
