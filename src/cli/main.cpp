// kasse-cli: the register without a window, for scripts, load tests and CI.

#include "command_interpreter.h"
#include "core/text_codec.h"
#include "session/register_session.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using namespace kasse;

// Written by the signal handler and read by the command loop and by a running mass command.
// volatile sig_atomic_t is the type a handler may write without further synchronisation.
volatile std::sig_atomic_t g_stop = 0;

// Only sets the flag, since very little else may be done in a signal handler; printing and closing
// the journal are left to main.
void OnSignal(int)
{
    g_stop = 1;
}

// Without SA_RESTART a blocked read returns, so the loop ends and the journal is closed.
void InstallSignalHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void Usage(std::ostream& out)
{
    out << "usage: kasse-cli [--data-dir DIR] [--reader NAME] [--script FILE] [--seed S] [--no-pcsc]\n"
           "                 [--no-embedded] [--transport-pin PIN]\n"
           "Reads commands from the script or standard input, one per line, for example:\n"
           "  book Milch 2 | special name=Tee unit=Tasse qty=1 p1=250 | storno | discount 5 | sum | cashout\n"
           "  report daily | report span 202601 202612 | status | activate 123456 | receipt | url\n"
           "See README.md for all commands.\n";
}

} // namespace

// Returns 2 for bad arguments or an unreadable script, 1 when opening, starting, a command or
// closing fails, 130 after a signal without such a failure, and 0 otherwise.
int main(int argc, char** argv)
{
    SessionOptions options;
    options.data.root = DefaultDataFolder();
    std::string script;
    std::optional<unsigned> seed;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the value, so the loop does not read it again as an option. It must be
        // called once per option, and gives null when the option is the last argument.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--data-dir" || arg == "--reader" || arg == "--script" || arg == "--seed" ||
            arg == "--transport-pin") {
            const char* v = value();
            if (!v) {
                std::cerr << "kasse-cli: " << arg << " needs a value\n";
                return 2;
            }
            if (arg == "--data-dir")
                options.data.root = v;
            else if (arg == "--reader")
                options.readerName = v;
            else if (arg == "--script")
                script = v;
            else if (arg == "--transport-pin")
                options.transportPin = v;
            else
                seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        } else if (arg == "--no-pcsc") {
            options.usePcsc = false;
        } else if (arg == "--no-embedded") {
            options.useEmbedded = false;
        } else if (arg == "--help" || arg == "-h") {
            Usage(std::cout);
            return 0;
        } else {
            std::cerr << "kasse-cli: unknown option '" << arg << "'\n";
            Usage(std::cerr);
            return 2;
        }
    }
    options.notice = [](const std::string& text) {
        std::cerr << "kasse-cli: " << MessageToUtf8(text) << '\n';
    };

    // Declared outside the block because the input stream below refers to it until the end of
    // main.
    std::ifstream file;
    if (!script.empty()) {
        file.open(script);
        if (!file) {
            std::cerr << "kasse-cli: cannot read the script '" << script << "': " << std::strerror(errno)
                      << '\n';
            return 2;
        }
    }
    std::istream& in = script.empty() ? std::cin : file;

    auto session = RegisterSession::Open(options);
    if (!session) {
        std::cerr << "kasse-cli: " << MessageToUtf8(session.error()) << '\n';
        return 1;
    }
    if (seed)
        (*session)->Seed(*seed);
    // Comes before Start, so a signal during the start only sets the flag; the loop below then
    // reads no line, and the session is still closed in order.
    InstallSignalHandlers();
    if (const Status started = (*session)->Start(); !started) {
        std::cerr << "kasse-cli: " << MessageToUtf8(started.error()) << '\n';
        return 1;
    }

    CommandInterpreter interpreter(**session, std::cout, std::cerr);
    interpreter.SetStopRequested([] { return g_stop != 0; });
    std::string line;
    int lineNumber = 0;
    int exitCode = 0;
    // The flag is tested before each read, so a signal during a command lets that command finish
    // and stops before the next line.
    while (!g_stop && std::getline(in, line)) {
        ++lineNumber;
        // The first failing line ends the script, since later lines may build on it. The error is
        // already UTF-8 from Run and is printed without conversion.
        if (const Status ran = interpreter.Run(line); !ran) {
            std::cerr << "kasse-cli: line " << lineNumber << ": " << ran.error() << '\n';
            exitCode = 1;
            break;
        }
    }
    std::cout.flush();
    // Only a cash-out signs and journals a sale; one left open is gone with the program.
    if (const auto open = interpreter.OpenSale())
        std::cerr << "kasse-cli: warning: the sale still open at the end is dropped, neither signed nor "
                     "journalled: "
                  << *open << '\n';
    // Reached after a failed line or a signal too, so the journal is closed on each way out of the
    // loop.
    if (const Status closed = (*session)->Close(); !closed) {
        std::cerr << "kasse-cli: the journal could not be closed: " << MessageToUtf8(closed.error()) << '\n';
        exitCode = 1;
    }
    // 130 is the shell's usual value for a program ended by Ctrl-C (128 + 2). An earlier failure
    // keeps its 1.
    if (g_stop && exitCode == 0)
        exitCode = 130;
    return exitCode;
}
