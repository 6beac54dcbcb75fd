#pragma once

// The requests the verification server answers: GET /verify.php?t1=… with the page of
// verify_page.h, GET /api/verify?t1=… with the JSON of verify_output.h, HEAD alike; 404
// for other paths, 405 for other methods, 400 for overlong or unreadable requests. Every
// answer carries the same safety headers. With an archive, receipts are looked up in its
// books; with an auditor's token, /archive/module?tpId=…&tpIdNo=… shows a module's books
// and /archive/export?format=csv|json its sales, to callers that name that token (as
// Bearer, or as the password of Basic, which browsers ask for); with a hand-in token
// POST /api/hand-in?name=yymmddXMLExpBakNN&s=LENGTH takes a journal pair (the S file's
// bytes, then the L file's) from a caller that names the token as Bearer.

#include "archive/archive_desk.h"
#include "certificate_cache.h"
#include "http_handler.h"
#include "verify/receipt_check.h"

#include <optional>
#include <string>

namespace kasse {

// Longer request targets get 400 before anything is decoded.
inline constexpr std::size_t kMaxRequestTarget = 4096;

struct HandInSettings
{
    std::string token; // empty: no hand-in
    std::size_t maxBytes = 64u << 20;
};

class VerifyRoutes final : public HttpHandler
{
public:
    explicit VerifyRoutes(CertificateCache& certificates, ArchiveDesk* archive = nullptr,
                          HandInSettings handIn = {}, std::string auditorToken = {})
        : m_certificates(certificates), m_archive(archive), m_handIn(std::move(handIn)),
          m_auditorToken(std::move(auditorToken))
    {
    }

    HttpResponse Answer(const HttpRequest& request) override;
    HttpResponse AnswerUnread(const HttpRequest& head) override;
    HttpResponse Refuse(int status, const HttpRequest& request) override;
    std::size_t BodyLimit(const HttpRequest& head) override;

private:
    Result<ReceiptCheck> Check(const HttpRequest& request);
    HttpResponse HandIn(const HttpRequest& request);
    // The refusal of a hand-in from its head; none when it may be read.
    std::optional<HttpResponse> HandInRefusal(const HttpRequest& head) const;
    HttpResponse Books(const HttpRequest& request);
    HttpResponse ModulePage(const HttpRequest& request);
    HttpResponse Export(const HttpRequest& request);
    bool Authorized(const HttpRequest& request) const;
    bool IsAuditor(const HttpRequest& request) const;

    CertificateCache& m_certificates;
    ArchiveDesk* m_archive;
    HandInSettings m_handIn;
    std::string m_auditorToken; // empty: no books served
};

} // namespace kasse
