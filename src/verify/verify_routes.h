#pragma once

// The requests the verification server answers: GET /verify.php?t1=… with the page of
// verify_page.h, GET /api/verify?t1=… with the JSON of verify_output.h, HEAD alike; 404
// for other paths, 405 for other methods, 400 for overlong or unreadable requests. Every
// answer carries the same safety headers. With an archive, receipts are looked up in its
// books, /archive/module?tpId=…&tpIdNo=… shows a module's books, and with a hand-in
// token POST /api/hand-in?name=yymmddXMLExpBakNN&s=LENGTH takes a journal pair (the S
// file's bytes, then the L file's) from a caller that names the token as Bearer.

#include "archive/archive_desk.h"
#include "certificate_cache.h"
#include "http_handler.h"
#include "receipt_check.h"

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
                          HandInSettings handIn = {})
        : m_certificates(certificates), m_archive(archive), m_handIn(std::move(handIn))
    {
    }

    HttpResponse Answer(const HttpRequest& request) override;
    HttpResponse Refuse(int status, const HttpRequest& request) override;
    std::size_t BodyLimit(const HttpRequest& head) override;

private:
    Result<ReceiptCheck> Check(const HttpRequest& request);
    HttpResponse HandIn(const HttpRequest& request);
    HttpResponse ModulePage(const HttpRequest& request);
    bool Authorized(const HttpRequest& request) const;

    CertificateCache& m_certificates;
    ArchiveDesk* m_archive;
    HandInSettings m_handIn;
};

} // namespace kasse
