// The verification web server as a browser and the scanner meet it: a server in this
// process over journals the register wrote, asked with curl; and the kasse-verify program
// started, asked and stopped with SIGTERM.

#include "module/zem_module.h"
#include "module_test_support.h"
#include "output/qr_payload.h"
#include "register_runs.h"
#include "test_certificate.h"
#include "verify/verify_page.h"
#include "verify_server/http_server.h"
#include "verify_server/serve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

namespace kasse {
namespace {

namespace fs = std::filesystem;

struct Answer
{
    int status = 0;
    std::string head; // status line and headers
    std::string body;

    bool HeadHas(const std::string& text) const { return head.find(text) != std::string::npos; }
    bool BodyHas(const std::string& text) const { return body.find(text) != std::string::npos; }
};

std::string Output(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// `arguments` are curl's, the URL among them.
Answer Curl(const std::string& arguments)
{
    const std::string out = Output("curl -s -S -i --max-time 20 " + arguments + " 2>&1");
    Answer answer;
    const std::size_t end = out.find("\r\n\r\n");
    answer.head = out.substr(0, end);
    answer.body = end == std::string::npos ? "" : out.substr(end + 4);
    if (out.rfind("HTTP/1.1 ", 0) == 0)
        answer.status = std::atoi(out.c_str() + 9);
    return answer;
}

std::string T1Of(const std::string& url)
{
    return url.substr(url.find("t1=") + 3);
}

// The receipt with its operator (the register's default, "ich") replaced: the signature no
// longer fits, but the page shows what the receipt states.
std::string T1WithOperator(const std::string& url, const std::string& name)
{
    Bytes payload = test::Base64Bytes(T1Of(url));
    const Bytes old = {0xC6, 0x03, 'i', 'c', 'h'};
    const auto at = std::search(payload.begin(), payload.end(), old.begin(), old.end());
    if (at == payload.end())
        return {};
    Bytes element = {0xC6, static_cast<std::uint8_t>(name.size())};
    element.insert(element.end(), name.begin(), name.end());
    payload.insert(payload.erase(at, at + static_cast<std::ptrdiff_t>(old.size())), element.begin(),
                   element.end());
    return UrlSafeBase64(payload);
}

// The receipt with its module's name (the register's "KASSESIM") replaced: no certificate
// is known for the module it names.
std::string T1WithModule(const std::string& url, const std::string& name)
{
    Bytes payload = test::Base64Bytes(T1Of(url));
    const Bytes old = {0xC4, 0x08, 'K', 'A', 'S', 'S', 'E', 'S', 'I', 'M'};
    const auto at = std::search(payload.begin(), payload.end(), old.begin(), old.end());
    if (at == payload.end())
        return {};
    Bytes element = {0xC4, static_cast<std::uint8_t>(name.size())};
    element.insert(element.end(), name.begin(), name.end());
    payload.insert(payload.erase(at, at + static_cast<std::ptrdiff_t>(old.size())), element.begin(),
                   element.end());
    return UrlSafeBase64(payload);
}

// The same receipt with its date moved by a day: the signature no longer fits.
std::string ChangedT1(const std::string& url)
{
    Bytes payload = test::Base64Bytes(T1Of(url));
    test::ChangeDay(payload);
    return UrlSafeBase64(payload);
}

// Each test through plain HTTP and through HTTPS (curl told to trust the test's certificate).
class VerifyServerTest : public ::testing::TestWithParam<bool>
{
protected:
    static void SetUpTestSuite()
    {
        dir = new test::TempDir;
        a = new test::RegisterRun(test::RunRegister(dir->File("a"), "activate 123456\n"
                                                                    "book-index 0 2\nsum\nsum\n"
                                                                    "book-index 1\nsum\nsum\nurl\n"));
        // Another module, whose journal reaches the served folder only while it runs.
        ModuleCreateOptions other;
        other.tpId = "ANDERES";
        other.tpIdNo = 7;
        other.activated = true;
        fs::create_directories(dir->File("b/ZEM"));
        if (!ZemModule::Create(dir->File("b/ZEM/zem-state.db"), other).ok())
            return;
        b = new test::RegisterRun(test::RunRegister(dir->File("b"), "book-index 2\nsum\nsum\nurl\n"));

        certificate = new std::optional<test::TestCertificate>(test::MakeTestCertificate(dir->Path()));
        if (!certificate->has_value())
            return;
        for (const bool tls : {false, true}) {
            ServeOptions options;
            options.port = 0;
            options.journalFolders = {a->journalFolder};
            if (tls) {
                options.tlsCertificate = (*certificate)->certificate;
                options.tlsKey = (*certificate)->key;
            }
            servers[tls] = new VerifyServer(options);
            started = servers[tls]->Start().ok() && (started || !tls);
        }
    }
    static void TearDownTestSuite()
    {
        delete servers[0];
        delete servers[1];
        delete certificate;
        delete a;
        delete b;
        delete dir;
    }

    void SetUp() override
    {
        ASSERT_TRUE(started);
        ASSERT_TRUE(b);
        ASSERT_EQ(a->urls.size(), 1u);
        ASSERT_EQ(b->urls.size(), 1u);
    }

    static VerifyServer& Server() { return *servers[GetParam()]; }
    static std::string Base()
    {
        return std::string(GetParam() ? "https" : "http") + "://127.0.0.1:" + std::to_string(Server().Port());
    }
    static Answer Get(const std::string& pathAndQuery, const std::string& options = "")
    {
        const std::string trust =
            GetParam() ? "--cacert '" + (*certificate)->certificate.string() + "' " : "";
        return Curl(trust + options + " '" + Base() + pathAndQuery + "'");
    }

    static test::TempDir* dir;
    static test::RegisterRun* a;
    static test::RegisterRun* b;
    static std::optional<test::TestCertificate>* certificate;
    static VerifyServer* servers[2];
    static bool started;
};

test::TempDir* VerifyServerTest::dir = nullptr;
test::RegisterRun* VerifyServerTest::a = nullptr;
test::RegisterRun* VerifyServerTest::b = nullptr;
std::optional<test::TestCertificate>* VerifyServerTest::certificate = nullptr;
VerifyServer* VerifyServerTest::servers[2] = {nullptr, nullptr};
bool VerifyServerTest::started = false;

TEST_P(VerifyServerTest, AnswersEveryRequestWithItsStatusAndPage)
{
    const std::string t1 = T1Of(a->urls[0]);
    const std::string t1Broken = t1.substr(0, 20) + "!" + t1.substr(21);
    const std::string german = "-H 'Accept-Language: de-DE,de;q=0.9,en;q=0.8'";
    const std::string english = "-H 'Accept-Language: en-US,en;q=0.9,de;q=0.8'";
    const struct
    {
        const char* name;
        std::string curlOptions;
        std::string pathAndQuery;
        int status;
        std::vector<std::string> bodyHas;
    } cases[] = {
        {"valid, German",
         german,
         "/verify.php?t1=" + t1,
         200,
         {"<html lang=\"de\">", "class=\"verdict valid\"", "Beleg g\u00fcltig",
          "<td>Transaktionsnr.</td><td>2</td>", "<td>ZEM-Nummer</td><td>1001</td>", "KASSESIM 1001"}},
        {"valid, English",
         english,
         "/verify.php?t1=" + t1,
         200,
         {"<html lang=\"en\">", "Valid receipt", "<td>Transaction no.</td><td>2</td>"}},
        {"valid, the whole URL's query",
         english,
         "/verify.php?x=1&t1=" + t1 + "&y=2",
         200,
         {"Valid receipt"}},
        {"valid, API", "", "/api/verify?t1=" + t1, 200, {"{\"verdict\":\"valid\"", "\"seqNo\":2"}},
        {"changed",
         german,
         "/verify.php?t1=" + ChangedT1(a->urls[0]),
         200,
         {"class=\"verdict invalid\"", "Beleg ung\u00fcltig"}},
        {"changed, API", "", "/api/verify?t1=" + ChangedT1(a->urls[0]), 200, {"{\"verdict\":\"invalid\""}},
        {"broken Base64",
         english,
         "/verify.php?t1=" + t1Broken,
         400,
         {"class=\"verdict unchecked\"", "Unreadable receipt", "unexpected character"}},
        {"broken Base64, API", "", "/api/verify?t1=" + t1Broken, 400, {"{\"verdict\":\"malformed\""}},
        {"no t1", english, "/verify.php?t2=" + t1, 400, {"Unreadable receipt"}},
        {"t1 of 5000 characters", english, "/verify.php?t1=" + std::string(5000, 'A'), 400, {"Bad request"}},
        {"t1 of 5000 characters, API",
         "",
         "/api/verify?t1=" + std::string(5000, 'A'),
         400,
         {"{\"verdict\":\"malformed\""}},
        // A request line over 8192 bytes is refused before its headers are read: still our
        // 400, in English.
        {"t1 of 10000 characters", german, "/verify.php?t1=" + std::string(10000, 'A'), 400, {"Bad request"}},
        {"unknown path", english, "/index.html", 404, {"Not found"}},
        {"root", german, "/", 404, {"Nicht gefunden"}},
        {"a path around the page", english, "/verify.php/../../etc/passwd", 404, {"Not found"}},
        {"POST", english + " -d t1=" + t1, "/verify.php", 405, {"Method not allowed"}},
        {"DELETE", english + " -X DELETE", "/api/verify?t1=" + t1, 405, {"\"verdict\":\"error\""}},
        {"HEAD", english + " -I", "/verify.php?t1=" + t1, 200, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = Get(c.pathAndQuery, c.curlOptions);
        EXPECT_EQ(answer.status, c.status) << answer.head << "\n" << answer.body;
        for (const std::string& text : c.bodyHas)
            EXPECT_TRUE(answer.BodyHas(text)) << text << "\n" << answer.body;
        const bool api = c.pathAndQuery.rfind("/api/", 0) == 0;
        EXPECT_TRUE(answer.HeadHas(api ? "Content-Type: application/json; charset=utf-8"
                                       : "Content-Type: text/html; charset=utf-8"))
            << answer.head;
        EXPECT_TRUE(answer.HeadHas("Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'"))
            << answer.head;
        EXPECT_TRUE(answer.HeadHas("X-Content-Type-Options: nosniff")) << answer.head;
        if (c.status == 405) {
            EXPECT_TRUE(answer.HeadHas("Allow: GET, HEAD")) << answer.head;
        }
        if (std::string(c.name) == "HEAD") {
            EXPECT_EQ(answer.body, "");
        }
    }
}

TEST_P(VerifyServerTest, ValuesFromTheReceiptAndTheUrlAreEscaped)
{
    const std::string t1 = T1WithOperator(a->urls[0], "<script>&'\"");
    ASSERT_FALSE(t1.empty());
    const Answer page = Get("/verify.php?t1=" + t1);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_TRUE(page.BodyHas("Invalid receipt")) << page.body;
    EXPECT_TRUE(page.BodyHas("<td>Operator</td><td>&lt;script&gt;&amp;&#39;&quot;</td>")) << page.body;
    EXPECT_FALSE(page.BodyHas("<script")) << page.body;

    // Nothing of a hostile t1 reaches the page as markup, whatever the message quotes.
    const Answer broken = Get("/verify.php?t1=AAAA%3Cscript%3E");
    EXPECT_EQ(broken.status, 400);
    EXPECT_FALSE(broken.BodyHas("<script")) << broken.body;

    // The module's name in the answer part is not checked against anything: its control
    // characters are shown, on the page and in the JSON alike, never sent on, and its
    // Windows-1252 converted once.
    const std::string controls = T1WithModule(a->urls[0], std::string("M\xE4\0\x1B[2JX", 8));
    ASSERT_FALSE(controls.empty());
    const Answer shown = Get("/verify.php?t1=" + controls);
    EXPECT_TRUE(shown.BodyHas("<td>M\u00e4\\u0000\\u001b[2JX</td>")) << shown.body;
    const Answer api = Get("/api/verify?t1=" + controls);
    EXPECT_TRUE(api.BodyHas("\"tpId\":\"M\u00e4\\u0000\\u001b[2JX\"")) << api.body;
    EXPECT_TRUE(api.BodyHas("module M\u00e4\\u0000\\u001b[2JX 1001 (")) << api.body;
    for (const Answer* answer : {&shown, &api}) {
        EXPECT_EQ(answer->body.find('\0'), std::string::npos);
        EXPECT_EQ(answer->body.find('\x1B'), std::string::npos);
        EXPECT_EQ(answer->body.find("\xC3\x83"), std::string::npos) << "converted twice";
    }
}

TEST_P(VerifyServerTest, AModuleWhoseJournalAppearsWhileServingVerifies)
{
    const std::string path = "/api/verify?t1=" + T1Of(b->urls[0]);
    Answer answer = Get(path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.BodyHas("{\"verdict\":\"no-certificate\"")) << answer.body;

    // Both registers wrote pair 01 of the same day: B's comes in as pair 99.
    fs::path copies[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path& file = i == 0 ? b->s : b->l;
        std::string name = file.filename().string();
        name.replace(name.size() - 7, 2, "99");
        copies[i] = a->journalFolder / name;
        fs::copy_file(file, copies[i]);
    }
    answer = Get(path);
    EXPECT_TRUE(answer.BodyHas("{\"verdict\":\"valid\"")) << answer.body;
    EXPECT_TRUE(answer.BodyHas("\"tpId\":\"ANDERES\"")) << answer.body;
    // The visitor sees the journal's name, not the folder it lies in.
    EXPECT_TRUE(answer.BodyHas("\"source\":\"" + copies[0].filename().string() + "\"") ||
                answer.BodyHas("\"source\":\"" + copies[1].filename().string() + "\""))
        << answer.body;
    EXPECT_FALSE(answer.BodyHas(a->journalFolder.string())) << answer.body;
}

TEST_P(VerifyServerTest, ASecondServerOnTheSamePortFailsToStart)
{
    ServeOptions options;
    options.port = Server().Port();
    VerifyServer second(options);
    EXPECT_FALSE(second.Start().ok());
    EXPECT_EQ(Get("/api/verify?t1=" + T1Of(a->urls[0])).status, 200);
}

std::string FrontName(const ::testing::TestParamInfo<bool>& param)
{
    return param.param ? "https" : "http";
}

INSTANTIATE_TEST_SUITE_P(Front, VerifyServerTest, ::testing::Values(false, true), FrontName);

// Uploads to an archive: a body is read only from a caller with the token, only up to the
// limit and only with a plain Content-Length; what is read is checked before it is stored.
TEST(VerifyServerHandIn, TakesAuthorisedBoundedUploadsOnly)
{
    test::TempDir dir;
    const test::RegisterRun run =
        test::RunRegister(dir.File("a"), "activate 123456\nbook-index 0\nsum\nsum\n");
    const std::string s = test::ReadText(run.s);
    const std::string l = test::ReadText(run.l);
    test::WriteText(dir.File("pair"), s + l);
    test::WriteText(dir.File("large"), std::string(300 * 1024, 'x'));
    ServeOptions options;
    options.port = 0;
    options.certFolders = {};
    options.journalFolders = {run.journalFolder};
    options.archive = dir.File("archive.db");
    options.handInToken = "0123456789abcdef-token";
    options.handInMaxBytes = 256 * 1024;
    VerifyServer server(options);
    ASSERT_TRUE(server.Start().ok());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port()) + "/api/hand-in?name=";
    const std::string name = run.s.filename().string().substr(0, 17);
    const std::string bearer = "-H 'Authorization: Bearer 0123456789abcdef-token' ";

    struct Case
    {
        std::string arguments;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"-X POST --data-binary @" + dir.File("pair") + " '" + base + name +
             "&s=" + std::to_string(s.size()) + "'",
         401, "\"the hand-in token is missing or wrong\""},
        {bearer + "--data-binary @" + dir.File("large") + " '" + base + name + "&s=10'", 413, ""},
        {bearer + "-H 'Transfer-Encoding: chunked' --data-binary @" + dir.File("pair") + " '" + base + name +
             "&s=10'",
         411, ""},
        {bearer + "--data-binary @" + dir.File("pair") + " '" + base + "notajournal&s=10'", 400,
         "the pair's name is not yymmddXMLExpBakNN"},
        {bearer + "--data-binary @" + dir.File("pair") + " '" + base + name + "&s=999999'", 400,
         "the S file's length is beyond the upload"},
        {bearer + "--data-binary @" + dir.File("pair") + " '" + base + name +
             "&s=" + std::to_string(s.size()) + "'",
         200, "\"message\":\"stored 1 journal pair (2 records)\",\"passed\":true"},
        {bearer + "--data-binary @" + dir.File("pair") + " '" + base + name +
             "&s=" + std::to_string(s.size()) + "'",
         200, "\"verdict\":\"known\""},
        // S and L swapped: checked, and stored with what the audit found.
        {bearer + "--data-binary @" + dir.File("pair") + " '" + base + name +
             "&s=" + std::to_string(l.size()) + "'",
         200, "\"passed\":false"},
    };
    for (const Case& c : cases) {
        const Answer answer = Curl(c.arguments);
        EXPECT_EQ(answer.status, c.status) << c.arguments << "\n" << answer.head << answer.body;
        EXPECT_TRUE(answer.BodyHas(c.body)) << c.arguments << "\n" << answer.body;
    }
}

// Tokens and books must not cross a network in the clear: plain HTTP stays on loopback
// unless asked for, and HTTPS starts only with a certificate and key it can use.
TEST(VerifyServerStart, PlainHttpStaysOnLoopbackAndHttpsNeedsAUsableKeyPair)
{
    for (const char* host : {"127.0.0.1", "127.3.4.5", "::1", "localhost"})
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    for (const char* host : {"0.0.0.0", "::", "192.0.2.7", "no-such-host.invalid"})
        EXPECT_FALSE(IsLoopbackHost(host)) << host;

    test::TempDir dir;
    const auto made = test::MakeTestCertificate(dir.Path());
    ASSERT_TRUE(made);
    const auto other = test::MakeTestCertificate(dir.Path(), "other");
    ASSERT_TRUE(other);
    test::WriteText(dir.File("garbage.pem"),
                    "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    const struct
    {
        const char* name;
        std::string host;
        std::filesystem::path certificate;
        std::filesystem::path key;
        std::string refusal; // empty: starts
    } cases[] = {
        {"plain HTTP on every address", "0.0.0.0", {}, {}, "plain HTTP on 0.0.0.0 would carry tokens"},
        {"HTTPS on loopback", "127.0.0.1", made->certificate, made->key, ""},
        {"a certificate without its key", "127.0.0.1", made->certificate, {}, "needs both"},
        {"a key of another certificate", "127.0.0.1", made->certificate, other->key,
         "not the key of the certificate"},
        {"no certificate in the file", "127.0.0.1", dir.File("garbage.pem"), made->key, "cannot be used"},
        {"a file that is not there", "127.0.0.1", dir.File("missing.pem"), made->key, "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServeOptions options;
        options.host = c.host;
        options.port = 0;
        options.journalFolders = {dir.File("nowhere")};
        options.tlsCertificate = c.certificate;
        options.tlsKey = c.key;
        VerifyServer server(options);
        const Status started = server.Start();
        EXPECT_EQ(started.ok(), c.refusal.empty()) << started.error();
        EXPECT_NE(started.error().find(c.refusal), std::string::npos) << started.error();
        if (started) {
            EXPECT_EQ(server.PageAddress().rfind("https://127.0.0.1:", 0), 0u) << server.PageAddress();
        }
    }
}

TEST(PreferredLanguage, FollowsTheRankingOfGermanAndEnglish)
{
    const struct
    {
        const char* header;
        PageLanguage language;
    } cases[] = {
        {"", PageLanguage::English},
        {"de", PageLanguage::German},
        {"DE-at", PageLanguage::German},
        {"de-DE,de;q=0.9,en;q=0.8", PageLanguage::German},
        {"en-US,en;q=0.9,de;q=0.8", PageLanguage::English},
        {"en;q=0.5, de;q=0.7", PageLanguage::German},
        {"fr-FR, de;q=0.5", PageLanguage::German},
        {"fr, pl", PageLanguage::English},
        {"*", PageLanguage::English},
        {"de;q=0", PageLanguage::English},
        {"de;q=0.8, en;q=0.80", PageLanguage::German}, // equal: the first wins
        {"en, de", PageLanguage::English},
        {"de;q=banana, en;q=0.1", PageLanguage::English},
        {"de ; q = 0.3 , en ; q = 0.2", PageLanguage::German},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreferredLanguage(c.header), c.language) << "'" << c.header << "'";
}

// The program as scripts/run starts it: the listening line, an answer, and a clean end
// on SIGTERM.
TEST(VerifyServeProgram, ListensAnswersAndStopsOnSigterm)
{
    test::TempDir dir;
    const test::RegisterRun run = test::RunRegister(dir.File("data"), "activate 123456\n"
                                                                      "book-index 0\nsum\nsum\nurl\n");
    ASSERT_EQ(run.urls.size(), 1u);
    // The shell tells its process id first, then execs the server, whose stderr follows.
    FILE* pipe = popen(("sh -c 'echo $$; exec " KASSE_VERIFY_PATH " serve --port 0 --journal " +
                        run.journalFolder.string() + " 2>&1'")
                           .c_str(),
                       "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    const pid_t pid = static_cast<pid_t>(std::atol(line));
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    const std::string listening = line;
    ASSERT_EQ(listening.rfind("listening on http://127.0.0.1:", 0), 0u) << listening;
    ASSERT_EQ(listening.substr(listening.size() - 12), "/verify.php\n") << listening;
    const std::size_t start = std::string("listening on ").size();
    const std::string address = listening.substr(start, listening.size() - 1 - start);

    const Answer answer = Curl("-H 'Accept-Language: de' '" + address + "?t1=" + T1Of(run.urls[0]) + "'");
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.BodyHas("Beleg g\u00fcltig")) << answer.body;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // A certificate folder that yields nothing is a mistake of the command line.
    fs::create_directories(dir.File("empty"));
    const std::string empty =
        Output(KASSE_VERIFY_PATH " serve --port 0 --certs " + dir.File("empty") + " 2>&1; echo \"exit $?\"");
    EXPECT_NE(empty.find("no certificate files there"), std::string::npos) << empty;
    EXPECT_NE(empty.find("exit 2"), std::string::npos) << empty;
}

} // namespace
} // namespace kasse
