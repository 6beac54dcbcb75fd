/*
 * Puts the verification server together from its options and runs it until a signal ends it. Start
 * goes from what can fail without a network to what needs one: certificates, archive, TLS files,
 * then the routes, the listening socket and the serving threads. It returns the first failure as a
 * Status. The routes refer to the certificates and the archive, and the HTTP server refers to the
 * routes, so these objects have to be destroyed in the reverse order. ServeUntilSignal must set
 * the signal mask before it starts the server, since threads inherit it.
 */
#include "serve.h"

#include "certificate_cache.h"
#include "http_server.h"
#include "verify_routes.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <sstream>

namespace kasse {

namespace {

// Only an IPv6 address contains a colon, and in a URL it needs brackets to keep it apart from the
// port: ::1 becomes [::1].
std::string HostInUrl(const std::string& host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

CertificateSources SourcesOf(const ServeOptions& options)
{
    return {options.certFiles, options.certFolders, options.journalFolders};
}

Result<std::string> ReadPem(const std::filesystem::path& file, const char* what)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // Inserting a stream buffer that yields no characters sets the fail bit, so an empty file is
    // reported as unreadable too.
    if (!in || !(text << in.rdbuf()))
        return Result<std::string>::Failure(std::string("the TLS ") + what + " '" + file.string() +
                                            "' cannot be read");
    return text.str();
}

} // namespace

class VerifyServer::Impl
{
public:
    explicit Impl(ServeOptions options) : m_options(std::move(options)), m_certificates(SourcesOf(m_options))
    {
    }

    Status Start()
    {
        if (m_started)
            return Status::Failure("the server runs already");
        if (const Status loaded = m_certificates.Load(); !loaded)
            return loaded;
        if (!m_options.archive.empty()) {
            auto desk = ArchiveDesk::Open(m_options.archive);
            if (!desk)
                return Status::Failure("the archive: " + desk.error(), desk.local());
            m_archive = std::move(desk).value();
        }
        ServerOptions server;
        // True when exactly one of the two is given. Neither means plain HTTP, which is checked
        // further down.
        if (m_options.tlsCertificate.empty() != m_options.tlsKey.empty())
            return Status::Failure("HTTPS needs both --tls-cert and --tls-key");
        if (!m_options.tlsCertificate.empty()) {
            auto certificate = ReadPem(m_options.tlsCertificate, "certificate");
            auto key = ReadPem(m_options.tlsKey, "key");
            // If both files fail, the certificate's error is the one told.
            if (!certificate || !key)
                return certificate ? Status::FailureOf(key) : Status::FailureOf(certificate);
            server.tlsCertificate = std::move(certificate).value();
            server.tlsKey = std::move(key).value();
        } else if (!m_options.plainHttpAnywhere && !IsLoopbackHost(m_options.host)) {
            return Status::Failure("plain HTTP on " + m_options.host +
                                   " would carry tokens and books across the network in the clear: give "
                                   "--tls-cert and --tls-key, or --plain-http to serve it so anyway");
        }
        // Noted now, because the options are moved into the HTTP server a few lines down and
        // cannot be asked afterwards.
        m_tls = !server.tlsCertificate.empty();
        // The archive pointer is null when no archive was configured.
        m_routes = std::make_unique<VerifyRoutes>(
            m_certificates, m_archive.get(), HandInSettings{m_options.handInToken, m_options.handInMaxBytes},
            m_options.auditorToken);
        m_front = std::make_unique<HttpServer>(*m_routes, std::move(server));
        if (m_options.port < 0 || m_options.port > 65535 || !m_front->Listen(m_options.host, m_options.port))
            return Status::Failure("cannot listen on " + HostInUrl(m_options.host) + ":" +
                                   std::to_string(m_options.port) + " (in use, or no such address)");
        if (const Status started = m_front->Start(); !started)
            return started;
        // Never set back, so a server that was stopped cannot be started again; one whose Start
        // failed can be tried again.
        m_started = true;
        return {};
    }

    void Stop()
    {
        // There is no HTTP server yet if Start failed early or was never called.
        if (m_front)
            m_front->Stop();
    }
    int Port() const { return m_front ? m_front->Port() : 0; }
    const std::string& Host() const { return m_options.host; }
    bool Tls() const { return m_tls; }

private:
    ServeOptions m_options;
    CertificateCache m_certificates;
    std::unique_ptr<ArchiveDesk> m_archive;
    std::unique_ptr<VerifyRoutes> m_routes;
    std::unique_ptr<HttpServer> m_front; // last: stopped before what it calls goes
    bool m_started = false;
    bool m_tls = false;
};

VerifyServer::VerifyServer(ServeOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

VerifyServer::~VerifyServer() = default;

Status VerifyServer::Start()
{
    return m_impl->Start();
}

void VerifyServer::Stop()
{
    m_impl->Stop();
}

int VerifyServer::Port() const
{
    return m_impl->Port();
}

std::string VerifyServer::PageAddress() const
{
    return std::string(m_impl->Tls() ? "https://" : "http://") + HostInUrl(m_impl->Host()) + ":" +
           std::to_string(m_impl->Port()) + "/verify.php";
}

// Returns 2 if the server could not start and 0 after SIGINT or SIGTERM has stopped it.
int ServeUntilSignal(ServeOptions options)
{
    // Blocked before any thread starts, so that every thread inherits the mask and only
    // sigwait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Blocked and never taken: a client that hangs up mid-answer must not end the server.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    VerifyServer server(std::move(options));
    if (const Status started = server.Start(); !started) {
        std::cerr << "kasse-verify: " << started.error() << '\n';
        return 2;
    }
    std::cerr << "listening on " << server.PageAddress() << std::endl;
    int received = 0;
    // Sleeps until one of the two signals is pending. As they are taken here and not in a signal
    // handler, Stop may lock mutexes and join threads.
    sigwait(&stopSignals, &received);
    server.Stop();
    return 0;
}

} // namespace kasse
