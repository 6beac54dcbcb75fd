// kasse-cli: the register without a window, for scripts, load tests and CI.

#include "cli/command_interpreter.h"
#include "core/command_line.h"
#include "core/file_size_limit.h"
#include "core/text_codec.h"
#include "exit_status.h"
#include "session/hand_in.h"
#include "session/register_session.h"
#include "stop_signals.h"
#include "version/version.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using namespace kasse;

// Returned for a bad command line and also for an unreadable script or PIN file, all of them found
// before the register is opened.
constexpr int kExitUsage = exit_status::kUsage;

// Kept in step with docs/man/kasse-cli.1.scd (the package test compares the options).
void Usage(std::ostream& out)
{
    // The exit numbers and the seed range stand here as plain text, so a change to exit_status.h
    // or ParseSeed needs the same change here.
    out << "usage: kasse-cli [OPTION]...\n"
           "The register without a window: reads commands from a script or standard input, one per\n"
           "line, and books, signs and journals sales like the window does.\n"
           "\n"
           "  --data-dir DIR       the data folder (default $XDG_DATA_HOME/kasse, else\n"
           "                       ~/.local/share/kasse), filled from the shipped defaults when new\n"
           "  --reader NAME        use this PC/SC reader only\n"
           "  --script FILE        read the commands from FILE instead of standard input\n"
           "  --transport-pin-file FILE\n"
           "                       answer a new module's question for its transport PIN with the\n"
           "                       first line of FILE (or set KASSE_TRANSPORT_PIN): a PIN on the\n"
           "                       command line is seen by every user of the machine\n"
           "  --transport-pin PIN  the same with the PIN itself\n"
           "  --seed S             seed the random sales of 'mass' (0 to 4294967295)\n"
           "  --hand-in            after the script, hand the closed journal pairs in to the archive\n"
           "                       of [Archive] Url in cfg/start.ini (token: KASSE_HAND_IN_TOKEN,\n"
           "                       else [Archive] TokenFile or Token) and print its answers\n"
           "  --hand-in-to URL     the same to the archive at URL (a kasse-verify server with one)\n"
           "  --no-pcsc            leave out the readers of the PC/SC service\n"
           "  --no-embedded        leave out the built-in module\n"
           "  -h, --help           show this help and exit\n"
           "  --version            show the version and exit\n"
           "\n"
           "Commands, one per line ('#' starts a comment, double quotes hold blanks):\n"
           "  book NAME [QTY]   book-index N [QTY]   special name=TEXT unit=TEXT qty=Q p1=CENTS ...\n"
           "  storno [LINE]   discount PCT   surcharge PCT   sum   abort   cashout\n"
           "  operator 1|2   operator-name 1|2 NAME   training on|off   exclusive on|off\n"
           "  rates R1 R2 R3 R4 R5 R6   text on|off   verify-on-module on|off   hash-on-module on|off\n"
           "  time YYYY-MM-DD HH:MM   report daily|daily-unsigned|months|span YYYYMM YYYYMM\n"
           "  status   activate PIN   deactivate   receipt   url   monitor   cardmonitor\n"
           "  mass N [MAXLINES] [MAXQTY] [CANCELRATE]\n"
           "\n"
           "At the end the settings are written back to cfg/start.ini, as the window's close does.\n"
           "\n"
           "Exit status: 0 every command ran and every sale was signed; 1 a command failed (its\n"
           "line is named), the register could not start, the module was refused for signing,\n"
           "the settings not be saved or the journal not be closed; 2 a bad command line or an\n"
           "unreadable script; 3 a sale closed unsigned; 4 the module refused an activation; 130\n"
           "stopped by SIGINT, SIGTERM, SIGHUP or SIGPIPE. See kasse-cli(1).\n";
}

// Returns the status as well as printing, so that main can end with it in one statement. The short
// option list below repeats the one in Usage and has to grow with it.
int UsageError(const std::string& message)
{
    std::cerr << "kasse-cli: " << message << "\n"
              << "usage: kasse-cli [--data-dir DIR] [--reader NAME] [--script FILE] [--seed S] [--no-pcsc]\n"
                 "                 [--no-embedded] [--transport-pin-file FILE] [--transport-pin PIN]\n"
                 "                 [--hand-in] [--hand-in-to URL]\n"
                 "Try 'kasse-cli --help' for more.\n";
    return kExitUsage;
}

// The whole text must be a number that fits an unsigned. from_chars skips no blanks and takes no
// sign here, so " 5" and "-1" fail; "12x" stops before the "x" and is refused by the comparison
// with the end; 4294967296 is out of range.
std::optional<unsigned> ParseSeed(std::string_view text)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The first line of the file, without its line break.
Result<std::string> ReadPinFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return Result<std::string>::Failure("cannot read the PIN file '" + path +
                                            "': " + std::strerror(errno));
    std::string pin;
    // An empty file or an empty first line gives an empty PIN, not a failure.
    std::getline(in, pin);
    // getline removes only the line feed, so a file with CR LF line ends would otherwise leave a
    // carriage return at the end of the PIN.
    if (!pin.empty() && pin.back() == '\r')
        pin.pop_back();
    return pin;
}

// Every pair of the journal folder, all closed now; the archive keeps each once.
int HandInJournals(const Settings& settings, const std::string& urlOption,
                   const std::filesystem::path& folder)
{
    // The URL of the command line wins over the one in the settings; the CA file below comes from
    // the settings in both cases.
    const std::string url = urlOption.empty() ? settings.archiveUrl : urlOption;
    if (url.empty()) {
        std::cerr << "kasse-cli: no archive to hand in to: set [Archive] Url in cfg/start.ini or give "
                     "--hand-in-to URL\n";
        return 1;
    }
    const auto token = HandInToken(settings);
    if (!token) {
        std::cerr << "kasse-cli: " << token.error() << '\n';
        return 1;
    }
    const HandInReport report = HandInJournalFolder({url, settings.archiveCaFile}, *token, folder, "");
    // Printed before the result is judged, so the answers are seen even when not everything was
    // stored.
    for (const std::string& line : report.lines)
        std::cout << line << '\n';
    return report.allStored ? 0 : 1;
}

} // namespace

// Works in steps whose order matters: options, PIN, script, session, signals, commands, settings,
// journal, hand-in. Up to a successful Start an error returns at once. After it, errors are noted
// in `run` and the code goes on, so that the journal is closed whatever the commands did, and
// ExitStatus makes one number of it all at the end.
int main(int argc, char** argv)
{
    TreatFileSizeLimitAsError();
    // --name=value and "--" as every GNU program takes them; the loop below sees the
    // options as "--name value".
    auto gnu = GnuArguments::Parse(argc, argv,
                                   {"--data-dir", "--reader", "--script", "--seed", "--transport-pin",
                                    "--transport-pin-file", "--hand-in-to"});
    if (!gnu)
        return UsageError(gnu.error());
    if (!gnu->Operands().empty())
        return UsageError("unexpected argument '" + gnu->Operands().front() + "'");
    argc = gnu->Argc();
    argv = gnu->Argv();
    SessionOptions options;
    options.data.root = DefaultDataFolder();
    std::string script;
    std::string pinFile;
    std::optional<unsigned> seed;
    bool handIn = false;
    std::string handInUrl;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps `i` onto the value, so the loop does not take it for an option next time round;
        // null when the option is the last argument.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        // An option with a value has to be named in the list given to GnuArguments::Parse, in this
        // condition and in the chain below.
        if (arg == "--data-dir" || arg == "--reader" || arg == "--script" || arg == "--seed" ||
            arg == "--transport-pin" || arg == "--transport-pin-file" || arg == "--hand-in-to") {
            const char* v = value();
            if (!v)
                return UsageError(arg + " needs a value");
            // The chain ends with --seed as the only name left. An option added to the condition
            // above without a branch of its own would have its value parsed as a seed. When an
            // option is given twice, the later value replaces the earlier one.
            if (arg == "--data-dir")
                options.data.root = v;
            else if (arg == "--reader")
                options.readerName = v;
            else if (arg == "--script")
                script = v;
            else if (arg == "--transport-pin")
                options.transportPin = v;
            else if (arg == "--transport-pin-file")
                pinFile = v;
            else if (arg == "--hand-in-to")
                handInUrl = v;
            else if (seed = ParseSeed(v); !seed)
                return UsageError("--seed takes a whole number from 0 to 4294967295");
        } else if (arg == "--hand-in") {
            handIn = true;
        } else if (arg == "--no-pcsc") {
            options.usePcsc = false;
        } else if (arg == "--no-embedded") {
            options.useEmbedded = false;
        } else if (arg == "--help" || arg == "-h") {
            // Options act in the order given: "--help" after a bad option is not reached, as the
            // error returns first.
            Usage(std::cout);
            return 0;
        } else if (arg == "--version") {
            std::cout << VersionText("kasse-cli");
            return 0;
        } else {
            return UsageError("unknown option '" + arg + "'");
        }
    }
    // The PIN kept off the command line, where every user of the machine can read it.
    if (!pinFile.empty()) {
        // A PIN file wins over --transport-pin, wherever the two stand on the command line. The
        // environment variable is asked only when no file is named, and counts only when no PIN
        // was given directly.
        const auto pin = ReadPinFile(pinFile);
        if (!pin)
            return UsageError(pin.error());
        options.transportPin = *pin;
    } else if (const char* pin = std::getenv("KASSE_TRANSPORT_PIN"); pin && options.transportPin.empty()) {
        options.transportPin = pin;
    }
    // Set before Open, which receives the options.
    options.notice = [](const std::string& text) {
        std::cerr << "kasse-cli: " << MessageToUtf8(text) << '\n';
    };

    // Declared outside the block below because `in` refers to it until the last command is read.
    // Opening the script ahead of the session means that a wrong path ends the program before the
    // register is opened.
    std::ifstream file;
    if (!script.empty()) {
        file.open(script);
        if (!file) {
            std::cerr << "kasse-cli: cannot read the script '" << script << "': " << std::strerror(errno)
                      << '\n';
            return kExitUsage;
        }
    }
    std::istream& in = script.empty() ? std::cin : file;

    auto session = RegisterSession::Open(options);
    if (!session) {
        std::cerr << "kasse-cli: " << MessageToUtf8(session.error()) << '\n';
        return 1;
    }
    // Asks whether a seed was given, not whether it is nonzero, so "--seed 0" counts.
    if (seed)
        (*session)->Seed(*seed);
    // From here on a stop signal only sets a flag. One that arrives during Start lets it finish;
    // the loop then reads no command, the journal is still closed and the status is 130 unless
    // something fails.
    InstallStopSignals();
    if (const Status started = (*session)->Start(); !started) {
        std::cerr << "kasse-cli: " << MessageToUtf8(started.error()) << '\n';
        return exit_status::kFailed;
    }

    CommandInterpreter interpreter(**session, std::cout, std::cerr);
    // The interpreter can ask for the same flag that the loop below tests between commands.
    interpreter.SetStopRequested([] { return StopRequested(); });
    std::string line;
    int lineNumber = 0;
    RunOutcome run;
    // The flag is tested before the read, so no further line is taken from the input once a stop
    // is noted.
    while (!StopRequested() && std::getline(in, line)) {
        // Counted before the line is run and for blank and comment lines too, so the number in an
        // error message is that of the line in the script.
        ++lineNumber;
        if (const Status ran = interpreter.Run(line); !ran) {
            std::cerr << "kasse-cli: line " << lineNumber << ": " << ran.error() << '\n';
            run.failed = true;
            // The first failing command ends the run and the remaining lines stay unread; leaving
            // the loop instead of returning keeps the closing steps below.
            break;
        }
    }
    std::cout.flush();
    // Only a cash-out signs and journals a sale; one left open is gone with the program.
    if (const auto open = interpreter.OpenSale())
        std::cerr << "kasse-cli: warning: the sale still open at the end is dropped, neither signed nor "
                     "journalled: "
                  << *open << '\n';
    // Read once for all the steps below: a signal that arrives later neither holds back the
    // settings or the hand-in nor changes the exit status.
    run.stopped = StopRequested();
    // As the window's regular close writes them; a stop by signal leaves them, as it does there.
    if (!run.stopped) {
        // Also done after a failed command, since only a stop skips it. A failure here is noted,
        // and the journal is closed all the same.
        if (const Status saved = (*session)->SaveSettings(); !saved) {
            std::cerr << "kasse-cli: the settings could not be saved: " << MessageToUtf8(saved.error())
                      << '\n';
            run.failed = true;
        }
    }
    // Must come before the hand-in, which sends the pairs of the journal folder and expects them
    // closed. A failed close sets `failed` and so prevents the hand-in.
    if (const Status closed = (*session)->Close(); !closed) {
        std::cerr << "kasse-cli: the journal could not be closed: " << MessageToUtf8(closed.error()) << '\n';
        run.failed = true;
    }
    // Copied for ExitStatus alone; the condition for the hand-in does not look at the counts.
    run.unsignedSales = (*session)->Tally().unsignedSales;
    run.refusedActivations = (*session)->Tally().refusedActivations;
    // Pairs with unsigned sales are whole all the same; only a failed or stopped run keeps them back.
    if ((handIn || !handInUrl.empty()) && !run.failed && !run.stopped)
        run.failed = HandInJournals((*session)->GetSettings(), handInUrl, options.data.Journal()) != 0;
    // A failed hand-in has set `failed` by now and hides the counts: with one unsigned sale the
    // status is 3 when the hand-in succeeds and 1 when it does not.
    return ExitStatus(run);
}
