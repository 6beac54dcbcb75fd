// kasse-verify: checks a receipt from its verification URL, or journal pairs as a whole,
// or serves the verification page.

#include "archive/archive_export.h"
#include "archive/archive_import.h"
#include "archive/archive_store.h"
#include "archive/receipt_books.h"
#include "core/command_line.h"
#include "core/decimal_digits.h"
#include "core/file_size_limit.h"
#include "core/json_writer.h"
#include "verify/journal_audit.h"
#include "verify/receipt_check.h"
#include "verify/verify_output.h"
#include "verify_server/serve.h"
#include "version/version.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kasse;
namespace fs = std::filesystem;

// Not just for a bad command line: Fail gives the same code, and so do journal and archive import
// when no pair could be read.
constexpr int kUsage = 2;

// The options that take a value: read so by the GNU forms and by the loop alike.
const std::initializer_list<std::string_view> kValued = {
    "--cert",   "--certs",    "--journal", "--data-dir",           "--tolerance",
    "--host",   "--port",     "--archive", "--hand-in-token-file", "--auditor-token-file",
    "--module", "--tls-cert", "--tls-key"};

// Kept in step with docs/man/kasse-verify.1.scd (the package test compares the options).
void Usage(std::ostream& out)
{
    // One text for both streams: standard output when help was asked for, standard error when
    // UsageError prints it.
    out << "usage: kasse-verify url URL|T1 [--cert FILE] [--certs DIR] [--journal DIR] [--data-dir DIR]\n"
           "                        [--archive FILE|URL] [--json]\n"
           "       kasse-verify journal PATH... [--cert FILE] [--certs DIR] [--tolerance MINUTES]\n"
           "                            [--strict] [--json]\n"
           "       kasse-verify serve [--host 127.0.0.1] [--port 8470] [--cert FILE] [--certs DIR]\n"
           "                          [--journal DIR] [--data-dir DIR] [--archive FILE|URL]\n"
           "                          [--hand-in-token-file FILE] [--auditor-token-file FILE]\n"
           "                          [--tls-cert FILE --tls-key FILE] [--plain-http]\n"
           "       kasse-verify archive import PATH... [--archive FILE|URL] [--cert FILE] [--certs DIR]\n"
           "                                   [--tolerance MINUTES] [--data-dir DIR] [--json]\n"
           "       kasse-verify archive export --csv|--json [--module TPID:NO] [--archive FILE|URL]\n"
           "       kasse-verify --help | --version\n"
           "url: exit 0 valid, 1 the signature does not verify, 2 malformed input or no certificate.\n"
           "     Without a certificate option the journals of the register's data folder are used;\n"
           "     --data-dir DIR names that folder (the same as --journal DIR/Journal).\n"
           "journal: PATHs are journal files or folders; exit 0 when every check holds, else 1.\n"
           "archive import: checks journal pairs as journal does and stores each with its\n"
           "     findings; a pair stored before is left as it is. --archive names an SQLite file\n"
           "     (default archive.db in the data folder) or postgresql://...; exit 0 when every\n"
           "     pair was stored, 2 when one could not be (it is named; the others are stored).\n"
           "url --archive: says too whether the sale is in the handed-in journals (exit 1 when not).\n"
           "serve: answers GET /verify.php?t1=... (HTML) and /api/verify?t1=... (JSON) until\n"
           "     SIGINT or SIGTERM; --port 0 picks a free port. With --archive and an auditor's\n"
           "     token (--auditor-token-file or KASSE_AUDITOR_TOKEN) also /archive/module and\n"
           "     /archive/export for callers that name it, and with a hand-in token\n"
           "     (--hand-in-token-file or KASSE_HAND_IN_TOKEN) POST /api/hand-in. HTTPS with\n"
           "     --tls-cert and --tls-key (PEM); plain HTTP only on loopback unless --plain-http.\n"
           "Exit 2 for a bad command line. See kasse-verify(1).\n";
}

// Returns the exit code, so that a command can refuse its arguments with a single return
// statement. Standard output stays free for reports and JSON.
int UsageError()
{
    Usage(std::cerr);
    return kUsage;
}

int Fail(const std::string& message)
{
    std::cerr << "kasse-verify: " << message << '\n';
    return kUsage;
}

// The register's data folder, as kasse-cli and the window find it.
fs::path DefaultDataFolder()
{
    // A variable that is set but empty counts as unset. XDG_DATA_HOME=/srv/x gives /srv/x/kasse;
    // with just HOME=/home/u the result is /home/u/.local/share/kasse.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return fs::path(xdg) / "kasse";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".local" / "share" / "kasse";
    // An empty path means that neither variable names a folder; callers must test for it before
    // they append to it.
    return {};
}

// The journals of the register's data folder, where kasse-cli and the window write them.
fs::path DefaultJournalFolder()
{
    const fs::path data = DefaultDataFolder();
    // Without the test an unknown data folder would turn into the relative path Journal, looked up
    // in the current directory.
    return data.empty() ? fs::path() : data / "Journal";
}

// What the options of all commands can say. Parse fills it without regard to the command, and the
// commands then refuse fields that make no sense for them. An empty optional means that the option
// was not given.
struct Arguments
{
    // In the order given, with the operands after "--" added at the end by main. For archive the
    // first entry is the subcommand, so its paths start at index 1.
    std::vector<std::string> positional;
    std::vector<fs::path> certFiles;
    std::vector<fs::path> certFolders;
    // --data-dir adds an entry here too, so the list can be filled without --journal.
    std::vector<fs::path> journalFolders;
    std::optional<long> tolerance;
    std::optional<std::string> host;
    // 0 is a real value (pick a free port), so "not given" needs the empty optional.
    std::optional<int> port;
    // Kept beside the journal folder derived from it, because ArchiveLocation puts archive.db
    // directly into this folder.
    std::optional<fs::path> dataDir;
    std::optional<std::string> archive;
    std::optional<fs::path> tokenFile;
    std::optional<fs::path> auditorTokenFile;
    std::optional<fs::path> tlsCert;
    std::optional<fs::path> tlsKey;
    bool plainHttp = false;
    std::optional<ArchiveModule> module;
    bool json = false;
    bool csv = false;
    bool strict = false;
};

// Plain digits, no sign or blanks, up to `most`.
std::optional<std::uint64_t> NumberUpTo(std::string_view text, std::uint64_t most)
{
    // For 65535 the bound passed on is 5 digits. 70000 has five digits as well, so it takes the
    // comparison below to refuse it.
    const auto number = DecimalDigits(text, std::to_string(most).size());
    return number && *number <= most ? number : std::nullopt;
}

Result<Arguments> Refused(std::string why)
{
    return Result<Arguments>::Failure(std::move(why));
}

// Starts at index 2, since index 1 is the command. When an option is repeated, the list fields
// collect each value, while the single fields keep the last one.
Result<Arguments> Parse(int argc, char** argv)
{
    Arguments a;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // A new option with a value needs an entry in kValued as well as a branch below. Without
        // the entry the missing-value check is skipped and ++i can step past the last argument.
        const bool takesValue = std::find(kValued.begin(), kValued.end(), arg) != kValued.end();
        if (takesValue && i + 1 >= argc)
            return Refused(arg + " needs a value");
        if (arg == "--cert") {
            a.certFiles.emplace_back(argv[++i]);
        } else if (arg == "--certs") {
            a.certFolders.emplace_back(argv[++i]);
        } else if (arg == "--journal") {
            a.journalFolders.emplace_back(argv[++i]);
        } else if (arg == "--data-dir") {
            // The spelling of the register's own programs for the folder that holds Journal/.
            a.dataDir = argv[++i];
            // --data-dir /srv/k adds /srv/k/Journal. For the url command that folder must then
            // hold a journal with a certificate, or LoadCertificates fails.
            a.journalFolders.push_back(*a.dataDir / "Journal");
        } else if (arg == "--archive") {
            a.archive = argv[++i];
        } else if (arg == "--hand-in-token-file") {
            a.tokenFile = argv[++i];
        } else if (arg == "--auditor-token-file") {
            a.auditorTokenFile = argv[++i];
        } else if (arg == "--tls-cert") {
            a.tlsCert = argv[++i];
        } else if (arg == "--tls-key") {
            a.tlsKey = argv[++i];
        } else if (arg == "--plain-http") {
            a.plainHttp = true;
        } else if (arg == "--module") {
            const std::string value = argv[++i];
            // Split at the last colon, so the id may contain colons itself: AB:C:7 gives the id
            // AB:C and the number 7.
            const std::size_t colon = value.rfind(':');
            // No colon, or nothing before it, leaves the number empty and is refused below.
            // Eighteen digits stay under the largest int64_t (about 9.2e18), so the later cast
            // keeps the value.
            const auto number = colon == std::string::npos || colon == 0
                                    ? std::nullopt
                                    : DecimalDigits(std::string_view(value).substr(colon + 1), 18);
            if (!number)
                return Refused("--module takes TPID:NUMBER");
            a.module = ArchiveModule{value.substr(0, colon), static_cast<std::int64_t>(*number)};
        } else if (arg == "--tolerance") {
            // A sign is no digit, so -5 is refused just as 525601 is.
            if (const auto minutes = NumberUpTo(argv[++i], 525600))
                a.tolerance = static_cast<long>(*minutes);
            else
                return Refused("--tolerance takes minutes from 0 to 525600");
        } else if (arg == "--host") {
            a.host = argv[++i];
        } else if (arg == "--port") {
            if (const auto port = NumberUpTo(argv[++i], 65535))
                a.port = static_cast<int>(*port);
            else
                return Refused("--port takes a number from 0 to 65535");
        } else if (arg == "--json") {
            a.json = true;
        } else if (arg == "--strict") {
            a.strict = true;
        } else if (arg == "--csv") {
            a.csv = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            // Two leading dashes make an option here; other text, a lone "-" included, is kept as
            // a positional argument.
            return Refused("unknown option '" + arg + "'");
        } else {
            a.positional.push_back(arg);
        }
    }
    return a;
}

// Fails on a certificate option that yields nothing: a check without it would mislead.
Result<CertificateStore> LoadCertificates(const Arguments& a)
{
    using R = Result<CertificateStore>;
    // Filled from files, then folders, then journals, and given up at the first failure: the
    // caller gets a store with every named source in it, or one message.
    CertificateStore store;
    for (const fs::path& file : a.certFiles) {
        if (const Status added = store.AddFile(file, true); !added)
            return R::FailureOf(added);
    }
    for (const fs::path& folder : a.certFolders) {
        const auto added = store.AddFolder(folder);
        if (!added)
            return R::FailureOf(added);
        // AddFolder reports a folder without certificates as success with a count of 0, so the
        // count has to be tested here.
        if (*added == 0)
            return R::Failure(folder.string() + ": no certificate files there");
    }
    for (const fs::path& folder : a.journalFolders) {
        const auto added = store.AddJournals(folder);
        if (!added)
            return R::FailureOf(added);
        // The same rule for journals. The default folder that VerifyUrl falls back on does not
        // come through here and may hold nothing.
        if (*added == 0)
            return R::Failure(folder.string() + ": no journal with a certificate there");
    }
    // With no certificate option the store comes back empty and that is a success: VerifyUrl then
    // tries the default folder, and AuditOptionsFor leaves the trusted set out.
    return store;
}

// The archive named, else archive.db in the data folder (made there when missing).
std::optional<std::string> ArchiveLocation(const Arguments& a)
{
    if (a.archive)
        return a.archive;
    // --data-dir goes before the environment: with --data-dir /srv/k the archive is
    // /srv/k/archive.db.
    const fs::path data = a.dataDir ? *a.dataDir : DefaultDataFolder();
    if (data.empty())
        return std::nullopt;
    std::error_code ec;
    // The result is not looked at: the path is returned either way, and a folder that could not be
    // made shows when the archive is opened.
    fs::create_directories(data, ec);
    return (data / "archive.db").string();
}

Result<std::unique_ptr<ArchiveStore>> OpenArchive(const Arguments& a)
{
    // Empty when there is no --archive, no --data-dir and no folder from the environment, hence
    // the wording of the message.
    const auto location = ArchiveLocation(a);
    if (!location)
        return Result<std::unique_ptr<ArchiveStore>>::Failure(
            "no data folder (HOME is not set): give --archive");
    return ArchiveStore::Open(*location);
}

// The audit as the options ask for it; `trusted` must outlive the audit.
AuditOptions AuditOptionsFor(const Arguments& a, const CertificateStore& trusted)
{
    // Fields are set only where an option gave something, so AuditOptions keeps its own defaults
    // for the rest. An empty store is not passed on, which leaves "no certificates named" distinct
    // from a trusted set.
    AuditOptions options;
    if (a.tolerance)
        options.dateTolerance = std::chrono::minutes(*a.tolerance);
    if (trusted.Size() > 0)
        options.trusted = &trusted;
    return options;
}

// Up to three steps: check the signature with the named or default certificates, check again with
// the archive's when none fitted, then look the sale up in the books. The signature decides the
// exit code first; the books can just turn a 0 into a 1.
int VerifyUrl(const Arguments& a)
{
    if (a.positional.size() != 1 || a.tolerance || a.strict || a.host || a.port)
        return UsageError();
    auto loaded = LoadCertificates(a);
    if (!loaded)
        return Fail(loaded.error());
    CertificateStore store = std::move(loaded).value();
    // The fallback applies when no source was named at all. A failure in it is a warning and the
    // check goes on, whereas a named source that fails has already ended the command above.
    if (a.certFiles.empty() && a.certFolders.empty() && a.journalFolders.empty()) {
        std::error_code ec;
        if (const fs::path folder = DefaultJournalFolder(); !folder.empty() && fs::is_directory(folder, ec))
            if (auto added = store.AddJournals(folder); !added)
                std::cerr << "kasse-verify: the journals' certificates are not used: " << added.error()
                          << '\n';
    }
    std::unique_ptr<ArchiveStore> archive;
    // Tested before OpenArchive, which would otherwise fall back on archive.db in the data folder;
    // the books are consulted on request only.
    if (a.archive) {
        auto opened = OpenArchive(a);
        if (!opened)
            return Fail(opened.error());
        archive = std::move(opened).value();
    }
    // A failed result is not returned at once: it runs through to the report and the exit code
    // below, so that --json gets an answer for malformed input too.
    Result<ReceiptCheck> check = CheckVerifyUrl(a.positional[0], store);
    // The archive keeps the certificates of the modules handed in.
    if (archive && check && check->verdict == ReceiptVerdict::NoCertificate) {
        // The first check had to run before this, as it tells which module's certificates to
        // fetch. They go into the same store, and the check is then repeated from the start.
        const ArchiveModule module{FromJournalText(check->module.tpId), check->module.tpIdNo};
        if (const Status added = AddArchiveCertificates(*archive, module, store); !added)
            return Fail(added.error());
        check = CheckVerifyUrl(a.positional[0], store);
    }
    std::optional<BooksCheck> books;
    if (archive && check) {
        // Done whatever the verdict was, so the report can show the books beside a signature that
        // does not verify. A failed lookup ends the command without a report.
        auto looked = CheckBooks(*archive, *check);
        if (!looked)
            return Fail(looked.error());
        books = std::move(looked).value();
    }
    // A null pointer tells the report that no archive was consulted.
    std::cout << (a.json ? ReceiptJson(check, books ? &*books : nullptr)
                         : ReceiptText(check, books ? &*books : nullptr));
    // A valid signature gives 0, which becomes 1 if the sale is not in the books; a code other
    // than 0 is kept as it is.
    const int code = ReceiptExitCode(check);
    // A sale missing from the books fails the check like a bad signature.
    return code == 0 && books && books->verdict != BooksVerdict::InBooks ? 1 : code;
}

// Why no pair was read, in one line: the paths' findings, or that none held a journal.
std::string NothingFound(const JournalAudit& audit)
{
    std::string why;
    // The separator goes in from the second finding on, as in "a: x; b: y". File names and
    // messages pass through TerminalSafe, since they reach the terminal.
    for (const Finding& f : audit.findings)
        why += (why.empty() ? "" : "; ") + TerminalSafe(FromFileName(f.file) + ": " + f.message);
    return why.empty() ? "no journal files found" : why;
}

int VerifyJournals(const Arguments& a)
{
    // --journal and --data-dir are refused because the journals to check are the positional paths;
    // trusted certificates come from --cert and --certs.
    if (a.positional.empty() || !a.journalFolders.empty() || a.host || a.port)
        return UsageError();
    auto loaded = LoadCertificates(a);
    if (!loaded)
        return Fail(loaded.error());
    // `options` may hold a pointer to this store, so it must stay a named variable that lives past
    // the audit.
    const CertificateStore trusted = std::move(loaded).value();
    const AuditOptions options = AuditOptionsFor(a, trusted);
    std::vector<fs::path> paths(a.positional.begin(), a.positional.end());
    const JournalAudit audit = AuditJournals(paths, options);
    // Reading no pair is not a pass. With --json the document is printed all the same, so that a
    // script gets JSON, and the last line returns the same code 2.
    if (audit.counts.pairs == 0 && !a.json) {
        std::cout << "NOT CHECKED: " << NothingFound(audit) << "\n";
        return kUsage;
    }
    std::cout << (a.json ? AuditJson(audit, a.strict) : AuditText(audit, a.strict));
    return audit.counts.pairs == 0 ? kUsage : AuditExitCode(audit, a.strict);
}

int ArchiveImport(const Arguments& a)
{
    // The first positional is the word import, so two are needed for one path.
    if (a.positional.size() < 2 || a.host || a.port || a.strict || a.csv)
        return UsageError();
    // Cleared in a copy. LoadCertificates would otherwise demand journals with a certificate under
    // --data-dir, which here just says where archive.db lies.
    Arguments certificates = a;
    certificates.journalFolders.clear(); // --data-dir names where the archive is
    auto loaded = LoadCertificates(certificates);
    if (!loaded)
        return Fail(loaded.error());
    const CertificateStore trusted = std::move(loaded).value();
    const AuditOptions options = AuditOptionsFor(a, trusted);
    // Opened after the certificates have loaded, so a bad certificate option ends the command
    // before the archive is touched.
    auto archive = OpenArchive(a);
    if (!archive)
        return Fail(archive.error());
    const std::vector<fs::path> paths(a.positional.begin() + 1, a.positional.end());
    const ImportSummary imported = ImportJournals(**archive, paths, options);
    if (imported.audit.counts.pairs == 0) {
        std::cout << "NOT STORED: " << NothingFound(imported.audit) << "\n";
        return kUsage;
    }
    // --strict was refused above, hence the fixed false. With --json the import summary is left
    // out, which keeps standard output to the one document.
    std::cout << (a.json ? AuditJson(imported.audit, false) : AuditText(imported.audit, false));
    if (!a.json)
        std::cout << ImportText(imported) << "\n";
    // A pair the archive could not take is told, and the import fails: the others stand.
    for (const StoredPair& pair : imported.pairs) {
        if (pair.outcome == PairStored::NotStored)
            std::cerr << "kasse-verify: " << TerminalSafe(pair.name)
                      << " not stored: " << TerminalSafe(pair.why) << '\n';
    }
    // Findings do not count here. Three pairs stored with findings give 0; one of the three not
    // stored gives 2.
    return imported.Count(PairStored::NotStored) > 0 ? kUsage : 0;
}

int ArchiveExport(const Arguments& a)
{
    // json == csv holds when both or neither were given, so exactly one format has to be chosen.
    if (a.positional.size() != 1 || a.json == a.csv || a.host || a.port || a.strict || a.tolerance)
        return UsageError();
    auto archive = OpenArchive(a);
    if (!archive)
        return Fail(archive.error());
    // Standard output carries the exported data, so a failure is told on standard error and by the
    // exit code.
    const Status exported =
        ExportTransactions(**archive, a.module, a.csv ? ExportFormat::Csv : ExportFormat::Json, std::cout);
    if (!exported)
        return Fail(exported.error());
    return 0;
}

// The positional list is passed on with the subcommand still in front, and both functions count
// from there.
int Archive(const Arguments& a)
{
    const std::string sub = a.positional.empty() ? "" : a.positional[0];
    if (sub == "import")
        return ArchiveImport(a);
    if (sub == "export")
        return ArchiveExport(a);
    return UsageError();
}

// The first line of the file, else the variable; never from the command line, where
// every user of the machine could read it.
Result<std::string> TokenOf(const std::optional<fs::path>& file, const char* variable, const char* what)
{
    // A named file wins: the variable is not read then, even if the file turns out to be unusable.
    std::string token;
    if (file) {
        std::ifstream in(*file);
        // getline also fails on a file with no content. A file whose first line is blank gets past
        // this and is refused by the length check.
        if (!in || !std::getline(in, token))
            return Result<std::string>::Failure(file->string() + ": cannot be read");
    } else if (const char* env = std::getenv(variable)) {
        token = env;
    }
    // getline drops the newline but leaves the carriage return of a CRLF file, which would become
    // part of the token.
    while (!token.empty() && (token.back() == '\r' || token.back() == ' '))
        token.pop_back();
    // A short token is guessed; the environment's is held to the same rule as the file's.
    if ((file || !token.empty()) && token.size() < 16)
        return Result<std::string>::Failure(std::string("the ") + what +
                                            " token must be at least 16 characters long");
    // Empty only when no file was named and the variable is unset or blank; Serve takes that as
    // "no token" and not as an error.
    return token;
}

int Serve(const Arguments& a)
{
    if (!a.positional.empty() || a.tolerance || a.strict || a.json || a.csv)
        return UsageError();
    // Both tokens are read before serving starts, so an unusable one ends the command at once.
    const auto token = TokenOf(a.tokenFile, "KASSE_HAND_IN_TOKEN", "hand-in");
    if (!token)
        return Fail(token.error());
    const auto auditor = TokenOf(a.auditorTokenFile, "KASSE_AUDITOR_TOKEN", "auditor's");
    if (!auditor)
        return Fail(auditor.error());
    // The environment alone can lead here: KASSE_HAND_IN_TOKEN set and no --archive stops the
    // command with this message.
    if (!token->empty() && !a.archive)
        return Fail("a hand-in token needs --archive");
    if (!auditor->empty() && !a.archive)
        return Fail("an auditor's token needs --archive");
    // A register holds the hand-in token: it must not open the books as well.
    if (!auditor->empty() && *auditor == *token)
        return Fail("the auditor's token must differ from the hand-in token");
    // Unequal means that one of the two was given without the other.
    if (a.tlsCert.has_value() != a.tlsKey.has_value())
        return Fail("--tls-cert and --tls-key go together");
    // Host and port keep the defaults of ServeOptions unless their options were given.
    ServeOptions options;
    if (a.host) {
        if (a.host->empty())
            return Fail("--host needs an address");
        options.host = *a.host;
    }
    if (a.port)
        options.port = *a.port;
    // Paths are handed over here, not a loaded store as in VerifyUrl.
    options.certFiles = a.certFiles;
    options.certFolders = a.certFolders;
    options.journalFolders = a.journalFolders;
    // Without an archive both tokens are empty by now, so there is nothing to pass on.
    if (a.archive) {
        options.archive = *a.archive;
        options.handInToken = *token;
        options.auditorToken = *auditor;
    }
    options.tlsCertificate = a.tlsCert.value_or(fs::path());
    options.tlsKey = a.tlsKey.value_or(fs::path());
    options.plainHttpAnywhere = a.plainHttp;
    // The register makes its journal folder on its first start, which may come later.
    std::error_code ec;
    // The error code overload keeps is_directory from throwing on a path it cannot examine.
    for (const fs::path& folder : a.journalFolders) {
        if (!fs::is_directory(folder, ec))
            std::cerr << "kasse-verify: " << folder.string()
                      << ": no such folder yet; read once it is there\n";
    }
    // Unlike in VerifyUrl the default folder is added whether or not it exists yet, and having no
    // default at all is an error.
    if (a.certFiles.empty() && a.certFolders.empty() && a.journalFolders.empty()) {
        const fs::path folder = DefaultJournalFolder();
        if (folder.empty())
            return Fail("no data folder (HOME is not set): give --certs or --journal");
        options.journalFolders.push_back(folder);
    }
    return ServeUntilSignal(std::move(options));
}

} // namespace

int main(int argc, char** argv)
{
    kasse::TreatFileSizeLimitAsError();
    // --name=value and "--" as every GNU program takes them: the loops below see the
    // options as "--name value", and what follows "--" is an argument, never an option.
    auto gnu = kasse::GnuArguments::Parse(argc, argv, kValued);
    if (!gnu)
        return Fail(gnu.error());
    // From here on the rewritten arguments are used; they come from `gnu`, which stays in scope
    // until main returns.
    argc = gnu->Argc();
    argv = gnu->Argv();
    if (argc < 2)
        return UsageError();
    const std::string command = argv[1];
    // The bare word counts in the command's place only; in "url help" it is an operand.
    if (command == "help") {
        Usage(std::cout);
        return 0;
    }
    // Answered wherever they stand, before anything else is looked at.
    for (int i = 1; i < argc; ++i) {
        // Starts at 1, so that --help works without a command.
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(std::cout);
            return 0;
        }
        if (arg == "--version") {
            std::cout << VersionText("kasse-verify");
            return 0;
        }
    }
    // Operands after "--" do not pass through Parse: a path called --json stays a path and is put
    // behind the other positional arguments.
    auto arguments = Parse(argc, argv);
    if (arguments)
        arguments.value().positional.insert(arguments.value().positional.end(), gnu->Operands().begin(),
                                            gnu->Operands().end());
    // A short usage in place of the full text, so that the error is not scrolled away.
    if (!arguments) {
        std::cerr << "kasse-verify: " << arguments.error()
                  << "\nusage: kasse-verify url|journal|serve|archive [ARGUMENT]... [OPTION]...\n"
                     "Try 'kasse-verify --help' for more.\n";
        return kUsage;
    }
    // The options were parsed before the command word is looked at, so with both wrong the option
    // is reported.
    if (command == "url")
        return VerifyUrl(*arguments);
    if (command == "journal")
        return VerifyJournals(*arguments);
    if (command == "serve")
        return Serve(*arguments);
    if (command == "archive")
        return Archive(*arguments);
    std::cerr << "kasse-verify: unknown command '" << command << "'\n";
    return UsageError();
}
