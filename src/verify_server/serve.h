#pragma once

// The verification web server: GET /verify.php?t1=… answers with the page of
// verify_page.h, GET /api/verify?t1=… with the JSON of verify_output.h; nothing else is
// served (verify_routes.h). The register's journals grow while it runs, so journal
// folders are read again when a receipt names a module (or a certificate) that is not
// known yet. Slow and idle clients cannot shut it out (http_server.h). With a certificate
// and key it speaks HTTPS; plain HTTP only on a loopback address unless asked for.

#include "core/result.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kasse {

inline constexpr int kDefaultServePort = 8470;

struct ServeOptions
{
    std::string host = "127.0.0.1";
    int port = kDefaultServePort;                   // 0: any free port
    std::vector<std::filesystem::path> certFiles;   // for any module
    std::vector<std::filesystem::path> certFolders; // must hold certificates
    // May be empty or not there yet: the register makes its folder on its first start.
    std::vector<std::filesystem::path> journalFolders;
    // An SQLite file or postgresql://…: receipts are looked up in its books. Empty: none.
    std::string archive;
    // With an archive: POST /api/hand-in takes journal pairs from callers that name it.
    std::string handInToken;
    std::size_t handInMaxBytes = 64u << 20;
    // With an archive: the books' pages and exports (/archive/...) for callers that name
    // it. Empty: they are not served.
    std::string auditorToken;
    // PEM files: both given, the server speaks HTTPS only.
    std::filesystem::path tlsCertificate;
    std::filesystem::path tlsKey;
    // Plain HTTP on an address other than loopback, where tokens and books would cross
    // the network in the clear: refused unless this is set.
    bool plainHttpAnywhere = false;
};

class VerifyServer
{
public:
    explicit VerifyServer(ServeOptions options);
    ~VerifyServer();
    VerifyServer(const VerifyServer&) = delete;
    VerifyServer& operator=(const VerifyServer&) = delete;

    // Reads the certificates, binds and serves on threads of its own. Fails when a
    // certificate file or folder yields nothing, the TLS certificate or key cannot be
    // used, plain HTTP would leave loopback, or the address cannot be bound.
    Status Start();
    // Gives the requests being answered up to half a second. Safe to call more than once.
    void Stop();

    // The bound port once started.
    int Port() const;
    // "http://HOST:PORT/verify.php", https with a certificate
    std::string PageAddress() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// For the program: serves until SIGINT or SIGTERM, with the "listening on" line on
// stderr. Returns the exit code.
int ServeUntilSignal(ServeOptions options);

} // namespace kasse
