// zem-card: creates, serves and shows the register's own security module.

#include "core/base_codec.h"
#include "core/command_line.h"
#include "core/file_replace.h"
#include "core/file_size_limit.h"
#include "module/zem_module.h"
#include "version/version.h"
#include "vpcd_link.h"

#include <filesystem>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using kasse::Bytes;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnStopSignal(int)
{
    g_stop = 1;
}

const char* const kUsage =
    "usage:\n"
    "  zem-card init --state FILE|--data-dir DIR [--generation 1|2] [--tp-id TEXT]\n"
    "                [--tp-id-no N] [--transport-pin DIGITS] [--activated] [--debug-hash]\n"
    "  zem-card serve --state FILE|--data-dir DIR [--host HOST] [--port PORT] [--latency MS]\n"
    "                 [--fail-after N]\n"
    "  zem-card info --state FILE|--data-dir DIR [--pem]\n"
    "  zem-card --help | --version\n";

// Kept in step with docs/man/zem-card.1.scd (the package test compares the options).
const char* const kHelp =
    "The register's security module as a file: created with init, shown with info, served\n"
    "as a smart card to pcscd's vpcd driver with serve.\n"
    "\n"
    "  --state FILE         the module's state file (keys, counters); locked while in use\n"
    "  --data-dir DIR       instead of --state: the built-in module of the register's data\n"
    "                       folder DIR (DIR/ZEM/zem-state.db)\n"
    "init:\n"
    "  --generation 1|2     the module generation (default 2)\n"
    "  --tp-id TEXT         the module's name (default KASSESIM)\n"
    "  --tp-id-no N         the module's number (default: drawn at random, ten digits)\n"
    "  --transport-pin DIGITS  the PIN that activates it (default 123456)\n"
    "  --activated          create it activated instead of waiting for the PIN\n"
    "  --debug-hash         append the digest of the signed data to every signature\n"
    "serve:\n"
    "  --host HOST, --port PORT  the vpcd driver's address (default 127.0.0.1:35963)\n"
    "  --latency MS         delay every answer (0 to 60000 ms)\n"
    "  --fail-after N       drop the link on the command after N answered ones\n"
    "info:\n"
    "  --pem                print only the certificate as PEM\n"
    "\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "Exit status: 0 done (serve: stopped by SIGINT or SIGTERM, or after --fail-after);\n"
    "1 the state file could not be made, opened or served; 2 a bad command line.\n"
    "See zem-card(1).\n";

int Usage(const std::string& message)
{
    std::fprintf(stderr, "zem-card: %s\n%sTry 'zem-card --help' for more.\n", message.c_str(), kUsage);
    return kExitUsage;
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "zem-card: %s\n", message.c_str());
    return kExitFailure;
}

// "--name value" options and "--flag" switches of one command.
struct Arguments
{
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
};

kasse::Result<Arguments> ParseArguments(const std::vector<std::string>& args,
                                        const std::vector<std::string>& valueNames,
                                        const std::vector<std::string>& flagNames)
{
    using R = kasse::Result<Arguments>;
    Arguments out;
    auto known = [](const std::vector<std::string>& names, const std::string& name) {
        for (const std::string& n : names) {
            if (n == name)
                return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (known(flagNames, a)) {
            out.flags[a] = true;
        } else if (known(valueNames, a)) {
            if (i + 1 >= args.size())
                return R::Failure(a + " needs a value");
            if (out.values.count(a) != 0)
                return R::Failure(a + " given twice");
            out.values[a] = args[++i];
        } else {
            return R::Failure("unknown argument '" + a + "'");
        }
    }
    // The register keeps its built-in module here (DataFolder::ModuleState).
    if (out.values.count("--data-dir") != 0) {
        if (out.values.count("--state") != 0 || out.values["--data-dir"].empty())
            return R::Failure("give either --state FILE or --data-dir DIR");
        out.values["--state"] = out.values["--data-dir"] + "/ZEM/zem-state.db";
    }
    if (out.values.count("--state") == 0 || out.values["--state"].empty())
        return R::Failure("--state FILE (or --data-dir DIR) is required");
    return out;
}

// A whole number from min to max; none for anything else.
template <typename T>
std::optional<T> ParseNumber(const std::string& text, T min, T max)
{
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
        return std::nullopt;
    return value;
}

std::string Hex(const Bytes& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

std::string Pem(const Bytes& der)
{
    const std::string base64 = kasse::Base64Encode(der);
    std::string text = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t i = 0; i < base64.size(); i += 64)
        text += base64.substr(i, 64) + "\n";
    return text + "-----END CERTIFICATE-----\n";
}

const char* LifecycleName(std::uint8_t state)
{
    switch (state) {
    case 0x01:
        return "initialised";
    case 0x02:
        return "personalised (waiting for activation with the transport PIN)";
    case 0x03:
        return "activated";
    case 0x04:
        return "deactivated";
    default:
        return "undefined";
    }
}

int Init(const std::vector<std::string>& args)
{
    auto parsed = ParseArguments(
        args, {"--state", "--data-dir", "--generation", "--tp-id", "--tp-id-no", "--transport-pin"},
        {"--activated", "--debug-hash"});
    if (!parsed)
        return Usage(parsed.error());
    Arguments& a = parsed.value();
    kasse::ModuleCreateOptions options;
    if (a.values.count("--generation") != 0) {
        const auto generation = ParseNumber(a.values["--generation"], 1, 2);
        if (!generation)
            return Usage("--generation must be 1 or 2");
        options.generation = *generation;
    }
    if (a.values.count("--tp-id") != 0)
        options.tpId = a.values["--tp-id"];
    if (a.values.count("--tp-id-no") != 0) {
        const auto tpIdNo = ParseNumber<std::uint32_t>(a.values["--tp-id-no"], 0, 0xFFFFFFFFu);
        if (!tpIdNo)
            return Usage("--tp-id-no must be a whole number from 0 to 4294967295");
        options.tpIdNo = *tpIdNo;
    }
    if (a.values.count("--transport-pin") != 0)
        options.transportPin = a.values["--transport-pin"];
    options.activated = a.flags["--activated"];
    options.debugHash = a.flags["--debug-hash"];

    // A new data folder gets the folders the state file needs, private as the register makes them.
    if (a.values.count("--data-dir") != 0) {
        if (const kasse::Status made =
                kasse::MakePrivateFolders(std::filesystem::path(a.values["--state"]).parent_path());
            !made)
            return Fail(made.error());
    }
    auto module = kasse::ZemModule::Create(a.values["--state"], options);
    if (!module)
        return Fail(module.error());
    const kasse::ModuleInfo info = (*module)->Info();
    std::printf("created %s: %s, tpId %s, tpIdNo %u, %s\n", a.values["--state"].c_str(), info.version.c_str(),
                info.tpId.c_str(), info.tpIdNo, LifecycleName(info.lifecycle));
    return kExitOk;
}

int Info(const std::vector<std::string>& args)
{
    auto parsed = ParseArguments(args, {"--state", "--data-dir"}, {"--pem"});
    if (!parsed)
        return Usage(parsed.error());
    Arguments& a = parsed.value();
    auto module = kasse::ZemModule::Open(a.values["--state"]);
    if (!module)
        return Fail(module.error());
    const kasse::ModuleInfo info = (*module)->Info();
    if (a.flags["--pem"]) {
        std::fputs(Pem(info.certificate).c_str(), stdout);
        return kExitOk;
    }
    std::string firstMonth = "-";
    if (info.firstMonth != 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%04u-%02u", info.firstMonth / 100, info.firstMonth % 100);
        firstMonth = text;
    }
    std::printf("state file:        %s\n", a.values["--state"].c_str());
    std::printf("version:           %s (generation %d)\n", info.version.c_str(), info.generation);
    std::printf("tpId:              %s\n", info.tpId.c_str());
    std::printf("tpIdNo:            %u\n", info.tpIdNo);
    std::printf("chip serial:       %s\n", Hex(info.chipSerial).c_str());
    std::printf("lifecycle:         %02X %s\n", info.lifecycle, LifecycleName(info.lifecycle));
    std::printf("PIN tries left:    %d\n", info.pinTriesLeft);
    std::printf("transactions:      %u\n", info.transactions);
    std::printf("reports:           %u\n", info.reports);
    std::printf("months stored:     %zu of 255, first %s\n", info.monthsStored, firstMonth.c_str());
    std::printf("debug hash:        %s\n", info.debugHash ? "on" : "off");
    std::printf("ATR:               %s\n", Hex(kasse::ZemModule::Atr()).c_str());
    std::printf("certificate (%zu bytes, file 1110):\n%s", info.certificate.size(),
                Pem(info.certificate).c_str());
    return kExitOk;
}

int Serve(const std::vector<std::string>& args)
{
    auto parsed =
        ParseArguments(args, {"--state", "--data-dir", "--host", "--port", "--latency", "--fail-after"}, {});
    if (!parsed)
        return Usage(parsed.error());
    Arguments& a = parsed.value();
    kasse::ServeOptions options;
    if (a.values.count("--host") != 0)
        options.host = a.values["--host"];
    if (a.values.count("--port") != 0) {
        const auto port = ParseNumber<std::uint16_t>(a.values["--port"], 1, 65535);
        if (!port)
            return Usage("--port must be a number from 1 to 65535");
        options.port = *port;
    }
    if (a.values.count("--latency") != 0) {
        const auto latency = ParseNumber(a.values["--latency"], 0, 60000);
        if (!latency)
            return Usage("--latency must be a number of milliseconds from 0 to 60000");
        options.latencyMs = *latency;
    }
    if (a.values.count("--fail-after") != 0) {
        const auto failAfter = ParseNumber<long long>(a.values["--fail-after"], 0, 1000000000000LL);
        if (!failAfter)
            return Usage("--fail-after must be a whole number of commands, 0 or more");
        options.failAfter = *failAfter;
    }

    auto module = kasse::ZemModule::Open(a.values["--state"]);
    if (!module)
        return Fail(module.error());

    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const auto served = kasse::ServeModule(**module, options, [] { return g_stop != 0; });
    if (!served)
        return Fail(served.error());
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    kasse::TreatFileSizeLimitAsError();
    // --name=value and "--" as every GNU program takes them; the commands' loops see the
    // options as "--name value". No command takes an argument after "--".
    auto gnu =
        kasse::GnuArguments::Parse(argc, argv,
                                   {"--state", "--data-dir", "--generation", "--tp-id", "--tp-id-no",
                                    "--transport-pin", "--host", "--port", "--latency", "--fail-after"});
    if (!gnu)
        return Usage(gnu.error());
    if (!gnu->Operands().empty())
        return Usage("unexpected argument '" + gnu->Operands().front() + "'");
    const std::vector<std::string> all(gnu->Argv() + 1, gnu->Argv() + gnu->Argc());
    if (all.empty())
        return Usage("a command is required");
    const std::string command = all.front();
    const std::vector<std::string> rest(all.begin() + 1, all.end());
    if (command == "help") {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    // Answered wherever they stand, before the command's own arguments are read.
    for (const std::string& arg : all) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (arg == "--version") {
            std::fputs(kasse::VersionText("zem-card").c_str(), stdout);
            return kExitOk;
        }
    }
    if (command == "init")
        return Init(rest);
    if (command == "serve")
        return Serve(rest);
    if (command == "info")
        return Info(rest);
    return Usage("unknown command '" + command + "'");
}
