/*
 * Answers each request by walking a fixed order of tests in Answer: length, hand-in path, method,
 * books, then the receipt check, with 404 for what is left. BodyLimit and AnswerUnread decide from
 * the head alone, so a body is granted only where HandIn would take it. Check runs a receipt
 * against the cached certificates first, then refreshed ones, then those in the archive. The
 * hand-in token and the auditor's token are compared separately and open different paths. Failures
 * go through Refuse or HandInFailure, and each response gets its common headers from Safe.
 */
#include "verify_routes.h"

#include "core/decimal_digits.h"
#include "core/json_writer.h"
#include "verify/verify_output.h"
#include "verify/verify_page.h"

#include "archive/archive_export.h"
#include "archive/archive_pages.h"
#include "core/base_codec.h"
#include "verify/certificate_store.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

namespace kasse {

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kPagePath = "/verify.php";
constexpr const char* kApiPath = "/api/verify";
constexpr const char* kHandInPath = "/api/hand-in";
constexpr const char* kBooksPrefix = "/archive/";
constexpr const char* kModulePath = "/archive/module";
constexpr const char* kExportPath = "/archive/export";

// The value of a query parameter, %-escapes and "+" decoded; none when absent.
std::optional<std::string> QueryValue(const std::string& query, std::string_view name)
{
    std::size_t start = 0;
    // With "name=x&s=12" and the name "s", the first round takes "name=x" (0 to 6), the second
    // "s=12" (7 to 11). At the last part end equals the size, so start goes one past it and the
    // loop ends. The first of several equal names wins.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string_view part = std::string_view(query).substr(start, end - start);
        const std::size_t equals = part.find('=');
        // The name is compared as it was sent, without decoding. A part with no "=" is compared
        // whole, since substr stops at the end for npos, and then counts as present with an empty
        // value.
        if (part.substr(0, equals) == name) {
            std::string value(equals == std::string_view::npos ? "" : part.substr(equals + 1));
            // Must come before the %-decoding: "a%2Bb+c" becomes "a+b c". The other way round, the
            // escaped plus would turn into a space too.
            std::replace(value.begin(), value.end(), '+', ' ');
            return PercentDecodedPath(value);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Decimal(const std::optional<std::string>& text)
{
    return DecimalDigits(text, 15);
}

// The raw query of a request target: the t1 value is decoded by the check itself, which
// takes "+" as Base64 and not as a space.
std::string RawQuery(const std::string& target)
{
    const std::size_t question = target.find('?');
    if (question == std::string::npos)
        return {};
    const std::string query = target.substr(question + 1);
    // A fragment is cut off: "/verify.php?t1=ab#x" gives "t1=ab". Without a "#" find returns npos
    // and the query stays whole.
    return query.substr(0, query.find('#'));
}

PageLanguage LanguageOf(const HttpRequest& request)
{
    return PreferredLanguage(request.Header("Accept-Language"));
}

// One shape for the refusals of the API path and of the hand-in, an object with "verdict" and
// "message" and a line end after it.
std::string ApiError(const std::string& verdict, const std::string& message)
{
    JsonWriter json;
    json.BeginObject().Key("verdict").String(verdict).Key("message").String(message).EndObject();
    return json.Text() + "\n";
}

// Pages are self-contained and never worth keeping.
HttpResponse Safe(HttpResponse response)
{
    // The browser may load nothing and run no script; only inline styles are let through. A page
    // that gains an image, a script or a style sheet of its own needs this line changed, or the
    // browser blocks it.
    response.SetHeader("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    response.SetHeader("X-Content-Type-Options", "nosniff");
    // The receipt is in the query, so a link followed from the page would otherwise be able to
    // carry it along in the Referer header.
    response.SetHeader("Referrer-Policy", "no-referrer");
    response.SetHeader("Cache-Control", "no-store");
    return response;
}

std::string_view BearerOf(const HttpRequest& request)
{
    const std::string_view header = request.Header("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // The scheme must match exactly, capital and space included. Anything else gives an empty
    // view, which Names refuses. The second substr cannot throw, because the matching prefix
    // proves the header is long enough.
    return header.substr(0, kBearer.size()) == kBearer ? header.substr(kBearer.size()) : std::string_view();
}

// The password of "Basic base64(user:password)", as a browser sends what it asked for.
std::string BasicPasswordOf(const HttpRequest& request)
{
    const std::string_view header = request.Header("Authorization");
    constexpr std::string_view kBasic = "Basic ";
    if (header.substr(0, kBasic.size()) != kBasic)
        return {};
    const auto decoded = Base64DecodeStrict(header.substr(kBasic.size()));
    if (!decoded)
        return {};
    const std::string text(decoded->begin(), decoded->end());
    // Cut at the first colon, so a password may hold colons itself: "anyone:a:b" gives "a:b". The
    // user name is ignored.
    const std::size_t colon = text.find(':');
    return colon == std::string::npos ? std::string() : text.substr(colon + 1);
}

bool Names(const std::string_view given, const std::string& token)
{
    // Both empty tests matter: a token that is not configured and a header that is missing are
    // both empty and would otherwise be equal, opening the path to everyone.
    return !token.empty() && !given.empty() && SameSecret(given, token);
}

} // namespace

bool VerifyRoutes::Authorized(const HttpRequest& request) const
{
    return Names(BearerOf(request), m_handIn.token);
}

bool VerifyRoutes::IsAuditor(const HttpRequest& request) const
{
    return Names(BearerOf(request), m_auditorToken) || Names(BasicPasswordOf(request), m_auditorToken);
}

// The tests match those Answer and HandInRefusal make, so a request granted a body is one HandIn
// goes on with. Authorized fails for an empty token, which keeps the limit at 0 when hand-in is
// off. Change the conditions in all three places together.
std::size_t VerifyRoutes::BodyLimit(const HttpRequest& head)
{
    // Only an upload that may be stored is read; anything else is answered from its head.
    if (m_archive && head.method == "POST" && head.path == kHandInPath && Authorized(head))
        return m_handIn.maxBytes;
    return 0;
}

HttpResponse VerifyRoutes::AnswerUnread(const HttpRequest& head)
{
    // On the hand-in path the caller hears the real reason, 405 for the method or 401 for the
    // token. A POST to /verify.php gets the plain 405 below instead.
    if (head.path == kHandInPath && m_archive && !m_handIn.token.empty()) {
        if (auto refused = HandInRefusal(head))
            return std::move(refused).value();
    }
    // Nothing else here takes a body, and a GET with one is no request a browser sends.
    return Refuse(head.method == "GET" || head.method == "HEAD" ? 400 : 405, head);
}

HttpResponse VerifyRoutes::Answer(const HttpRequest& request)
{
    if (request.target.size() > kMaxRequestTarget)
        return Refuse(400, request);
    // Has to stand before the method test, which would turn away every POST. With hand-in off the
    // path is like any unknown one: POST gets 405, GET 404.
    if (request.path == kHandInPath && m_archive && !m_handIn.token.empty())
        return HandIn(request);
    if (request.method != "GET" && request.method != "HEAD")
        return Refuse(405, request);
    // rfind from position 0 can only match at the start, so this is a prefix test. Without an
    // archive these paths run on to the 404.
    if (m_archive && request.path.rfind(kBooksPrefix, 0) == 0)
        return Books(request);
    HttpResponse response;
    if (request.path == kPagePath || request.path == kApiPath) {
        // A failed check is not refused here: status, page and JSON are each made from the same
        // result, error included.
        const auto check = Check(request);
        std::optional<BooksCheck> books;
        // Books are looked up only for a receipt that could be read. If the lookup itself fails
        // the answer is 500, so a database failure does not pass for a receipt without books.
        if (m_archive && check) {
            auto looked = m_archive->Books(*check);
            if (!looked)
                return Refuse(500, request);
            books = std::move(looked).value();
            // The visitor learns which journal holds the sale, not where the archive got it.
            books->file = std::filesystem::path(books->file).filename().string();
        }
        response.status = VerifyHttpStatus(check);
        if (request.path == kPagePath) {
            response.contentType = kHtml;
            response.body = VerifyPageHtml(check, LanguageOf(request), books ? &*books : nullptr);
            // Only the page depends on the language asked for; the JSON does not, and so does not
            // name the header.
            response.SetHeader("Vary", "Accept-Language");
        } else {
            response.contentType = kJson;
            response.body = ReceiptJson(check, books ? &*books : nullptr);
        }
    } else {
        return Refuse(404, request);
    }
    return Safe(std::move(response));
}

// The error answer for a status, as JSON on the API path and as a page elsewhere.
HttpResponse VerifyRoutes::Refuse(int status, const HttpRequest& request)
{
    HttpResponse response;
    response.status = status;
    if (status == 405)
        response.SetHeader("Allow", "GET, HEAD");
    // This header makes a browser ask for a password. It is limited to the books because the
    // auditor's token is the one accepted as a Basic password.
    if (status == 401 && request.path.rfind(kBooksPrefix, 0) == 0)
        response.SetHeader("WWW-Authenticate", "Basic realm=\"The books\", charset=\"UTF-8\"");
    if (request.path == kApiPath) {
        const std::string message = status == 400 ? "the request is malformed or longer than " +
                                                        std::to_string(kMaxRequestTarget) + " characters"
                                    : status == 405 ? "receipts are checked with GET"
                                                    : "the request was not served";
        response.contentType = kJson;
        response.body = ApiError(status == 400 ? "malformed" : "error", message);
    } else {
        response.contentType = kHtml;
        response.body = ErrorPageHtml(status, LanguageOf(request));
        response.SetHeader("Vary", "Accept-Language");
    }
    return Safe(std::move(response));
}

namespace {

// Kept apart from Refuse because the hand-in path allows POST instead of GET and asks for Bearer
// instead of Basic.
HttpResponse HandInFailure(int status, const std::string& message)
{
    HttpResponse response;
    response.contentType = kJson;
    response.status = status;
    response.body = ApiError("refused", message);
    if (status == 401)
        response.SetHeader("WWW-Authenticate", "Bearer");
    if (status == 405)
        response.SetHeader("Allow", "POST");
    return Safe(std::move(response));
}

} // namespace

std::optional<HttpResponse> VerifyRoutes::HandInRefusal(const HttpRequest& head) const
{
    // The method is tested before the token, so a GET without a token gets 405 and not 401.
    if (head.method != "POST")
        return HandInFailure(405, "journals are handed in with POST");
    if (!Authorized(head))
        return HandInFailure(401, "the hand-in token is missing or wrong");
    return std::nullopt;
}

HttpResponse VerifyRoutes::HandIn(const HttpRequest& request)
{
    // Answer sends every request for this path here whatever its method or token, so the refusal
    // is needed here as well as in AnswerUnread.
    if (auto refused = HandInRefusal(request))
        return std::move(refused).value();
    HttpResponse response;
    response.contentType = kJson;
    const auto fail = [&](int status, const std::string& message) { return HandInFailure(status, message); };
    const std::string query = RawQuery(request.target);
    const auto name = QueryValue(query, "name");
    const auto sLength = Decimal(QueryValue(query, "s"));
    if (!name || !sLength)
        return fail(400, "name=yymmddXMLExpBakNN and s=LENGTH of the S file are needed");
    // An error of the whole call goes back to the caller with its text. Pairs that merely could
    // not be stored come back inside the summary and are handled below.
    auto outcome = m_archive->HandIn(*name, request.body, static_cast<std::size_t>(*sLength));
    if (!outcome)
        return fail(400, outcome.error());
    // Why the database failed is for the server's log, never for the caller.
    for (const StoredPair& pair : outcome->summary.pairs) {
        if (pair.outcome == PairStored::NotStored)
            std::cerr << "kasse-verify: hand-in of " << TerminalSafe(pair.name)
                      << " not stored: " << TerminalSafe(pair.why) << std::endl;
    }
    // Missing statistics are only logged; the status depends on the pairs alone.
    if (!outcome->summary.statistics)
        std::cerr << "kasse-verify: " << TerminalSafe(ImportText(outcome->summary)) << std::endl;
    // One pair not stored is enough: with two stored and one not, the answer is 503, and its body
    // is still made from the whole summary.
    response.status = outcome->summary.Count(PairStored::NotStored) > 0 ? 503 : 200;
    response.body = HandInAnswerJson(outcome->summary);
    return Safe(std::move(response));
}

// The auditor's pages: only with the auditor's token, never the hand-in token.
HttpResponse VerifyRoutes::Books(const HttpRequest& request)
{
    // Without a configured token no password could help, so this is 403, which asks for none. A
    // wrong or missing token gets 401, and Refuse adds the browser's prompt.
    if (m_auditorToken.empty())
        return Refuse(403, request);
    if (!IsAuditor(request))
        return Refuse(401, request);
    if (request.path == kModulePath)
        return ModulePage(request);
    if (request.path == kExportPath)
        return Export(request);
    return Refuse(404, request);
}

HttpResponse VerifyRoutes::Export(const HttpRequest& request)
{
    const std::string query = RawQuery(request.target);
    const auto format = QueryValue(query, "format");
    const auto tpId = QueryValue(query, "tpId");
    const auto tpIdNo = Decimal(QueryValue(query, "tpIdNo"));
    // tpId and tpIdNo come together or not at all: "format=csv&tpId=A" gets 400 instead of an
    // export that silently ignores the module. This also makes it right to read tpIdNo below once
    // tpId is there.
    if (!format || (*format != "csv" && *format != "json") || tpId.has_value() != tpIdNo.has_value())
        return Refuse(400, request);
    std::optional<ArchiveModule> module;
    if (tpId)
        module = ArchiveModule{*tpId, static_cast<std::int64_t>(*tpIdNo)};
    // The export is collected in memory before anything is answered, so a failure halfway can
    // still become a 500 and no cut-off file is sent.
    std::ostringstream out;
    const Status exported = m_archive->WithStore([&](ArchiveStore& store) {
        return ExportTransactions(store, module, *format == "csv" ? ExportFormat::Csv : ExportFormat::Json,
                                  out);
    });
    if (!exported)
        return Refuse(500, request);
    HttpResponse response;
    response.contentType = *format == "csv" ? "text/csv; charset=utf-8" : kJson;
    response.body = out.str();
    return Safe(std::move(response));
}

HttpResponse VerifyRoutes::ModulePage(const HttpRequest& request)
{
    const std::string query = RawQuery(request.target);
    const auto tpId = QueryValue(query, "tpId");
    const auto tpIdNo = Decimal(QueryValue(query, "tpIdNo"));
    HttpResponse response;
    response.contentType = kHtml;
    // Unlike in Export, half a module name is no error here: unless both values are there, the
    // list of modules is shown.
    auto page = m_archive->WithStore([&](ArchiveStore& store) {
        return tpId && tpIdNo ? ModuleBooksHtml(store, {*tpId, static_cast<std::int64_t>(*tpIdNo)})
                              : ModuleListHtml(store);
    });
    if (!page)
        return Refuse(500, request);
    response.body = std::move(page).value();
    return Safe(std::move(response));
}

Result<ReceiptCheck> VerifyRoutes::Check(const HttpRequest& request)
{
    const std::string query = "?" + RawQuery(request.target);
    const CertificateCache::StorePointer store = m_certificates.Current();
    auto check = CheckVerifyUrl(query, *store);
    // New certificates can change a verdict but not a query that could not be read, so a failed
    // check is not repeated. When Refreshed gives no store, the first result stands.
    if (check && check->verdict != ReceiptVerdict::Valid) {
        if (const CertificateCache::StorePointer fresh = m_certificates.Refreshed())
            check = CheckVerifyUrl(query, *fresh);
    }
    // The modules handed in bring their certificates along.
    if (m_archive && check && check->verdict == ReceiptVerdict::NoCertificate) {
        CertificateStore archived;
        if (m_archive->AddCertificates(*check, archived) && archived.Size() > 0)
            check = CheckVerifyUrl(query, archived);
    }
    // The visitor learns which journal held the certificate, not where it lies.
    if (check && !check->certificateSource.empty())
        check.value().certificateSource = std::filesystem::path(check->certificateSource).filename().string();
    return check;
}

} // namespace kasse
