/*
 * Answers the verification server's requests by method, target length and path, in that order. A
 * page or API request passes its raw query to Check, which tries the cached certificates and,
 * short of a valid verdict, once more with freshly read ones. The result then becomes HTML or JSON
 * with a status drawn from the same check. Refusals take their own route through Refuse, and both
 * routes end in Safe, so the shared headers are on every response.
 */
#include "verify_routes.h"

#include "json_writer.h"
#include "verify_output.h"
#include "verify_page.h"

#include <filesystem>

namespace kasse {

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kPagePath = "/verify.php";
constexpr const char* kApiPath = "/api/verify";

// The raw query of a request target: the t1 value is decoded by the check itself, which
// takes "+" as Base64 and not as a space.
std::string RawQuery(const std::string& target)
{
    // For "/verify.php?t1=a+b#x" this gives "t1=a+b": the "+" stays as sent and the fragment is
    // cut off. A target without "?" gives an empty query.
    const std::size_t question = target.find('?');
    if (question == std::string::npos)
        return {};
    const std::string query = target.substr(question + 1);
    return query.substr(0, query.find('#'));
}

// Without the header the lookup gives an empty text, for which PreferredLanguage falls back to
// English.
PageLanguage LanguageOf(const HttpRequest& request)
{
    return PreferredLanguage(request.Header("Accept-Language"));
}

std::string ApiError(const std::string& verdict, const std::string& message)
{
    JsonWriter json;
    json.BeginObject().Key("verdict").String(verdict).Key("message").String(message).EndObject();
    return json.Text() + "\n";
}

// Pages are self-contained and never worth keeping.
HttpResponse Safe(HttpResponse response)
{
    // Lets the browser load and run nothing for the page except inline styles, so a script that
    // got into the text would not run.
    response.SetHeader("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    response.SetHeader("X-Content-Type-Options", "nosniff");
    response.SetHeader("Referrer-Policy", "no-referrer");
    response.SetHeader("Cache-Control", "no-store");
    return response;
}

} // namespace

HttpResponse VerifyRoutes::Answer(const HttpRequest& request)
{
    if (request.method != "GET" && request.method != "HEAD")
        return Refuse(405, request);
    // Tested before the query is taken apart: 4096 characters still pass, 4097 are refused.
    if (request.target.size() > kMaxRequestTarget)
        return Refuse(400, request);
    HttpResponse response;
    if (request.path == kPagePath) {
        const auto check = Check(request);
        response.status = VerifyHttpStatus(check);
        response.contentType = kHtml;
        response.body = VerifyPageHtml(check, LanguageOf(request));
        // The same address gives a German or an English page, so the answer names the header it
        // depends on. The JSON answer does not look at the language and goes without.
        response.SetHeader("Vary", "Accept-Language");
    } else if (request.path == kApiPath) {
        const auto check = Check(request);
        response.status = VerifyHttpStatus(check);
        response.contentType = kJson;
        response.body = ReceiptJson(check);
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
    // HTTP asks a 405 answer to list the methods that are allowed; keep this in step with the test
    // in Answer.
    if (status == 405)
        response.SetHeader("Allow", "GET, HEAD");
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

Result<ReceiptCheck> VerifyRoutes::Check(const HttpRequest& request)
{
    const std::string query = "?" + RawQuery(request.target);
    // Holding the pointer keeps this store alive until the check is done, even if another thread
    // replaces the cached one meanwhile.
    const CertificateCache::StorePointer store = m_certificates.Current();
    auto check = CheckVerifyUrl(query, *store);
    // Any verdict but Valid may come from a certificate that was not known yet. A check that
    // failed outright is not repeated, and a null from Refreshed leaves the first verdict
    // standing.
    if (check && check->verdict != ReceiptVerdict::Valid) {
        if (const CertificateCache::StorePointer fresh = m_certificates.Refreshed())
            check = CheckVerifyUrl(query, *fresh);
    }
    // The visitor learns which journal held the certificate, not where it lies.
    if (check && !check->certificateSource.empty())
        check.value().certificateSource = std::filesystem::path(check->certificateSource).filename().string();
    return check;
}

} // namespace kasse
