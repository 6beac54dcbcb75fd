#pragma once

// The requests the verification server answers: GET /verify.php?t1=… with the page of
// verify_page.h, GET /api/verify?t1=… with the JSON of verify_output.h, HEAD alike; 404
// for other paths, 405 for other methods, 400 for overlong or unreadable requests. Every
// answer carries the same safety headers.

#include "certificate_cache.h"
#include "http_handler.h"
#include "receipt_check.h"

namespace kasse {

// Longer request targets get 400 before anything is decoded.
inline constexpr std::size_t kMaxRequestTarget = 4096;

class VerifyRoutes final : public HttpHandler
{
public:
    explicit VerifyRoutes(CertificateCache& certificates) : m_certificates(certificates) {}

    HttpResponse Answer(const HttpRequest& request) override;
    HttpResponse Refuse(int status, const HttpRequest& request) override;

private:
    Result<ReceiptCheck> Check(const HttpRequest& request);

    CertificateCache& m_certificates;
};

} // namespace kasse
