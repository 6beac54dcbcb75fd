#include "serve.h"

#include "certificate_store.h"
#include "json_writer.h"
#include "receipt_check.h"
#include "verify_output.h"
#include "verify_page.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

namespace kasse {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kApiPath = "/api/verify";
// Reading every journal head again is cheap, but not for every request of a client that
// keeps asking for a module nobody knows.
constexpr auto kRescanInterval = std::chrono::seconds(1);

using StorePointer = std::shared_ptr<const CertificateStore>;

// The certificates the checks use. The store itself is never changed once made: a
// reading makes a new one, so a check in progress keeps the one it started with.
class CertificateCache
{
public:
    explicit CertificateCache(const ServeOptions& options) : m_options(options) {}

    Status Load()
    {
        auto store = Read();
        if (!store)
            return Status::Failure(store.error());
        const std::lock_guard lock(m_mutex);
        m_store = std::move(store).value();
        m_stamps = Stamps();
        m_readAt = Clock::now();
        return {};
    }

    StorePointer Current() const
    {
        const std::lock_guard lock(m_mutex);
        return m_store;
    }

    // For a receipt the current store did not verify: the journal folders read again when
    // one of them changed (a new pair was made) or when the last reading is over a second
    // old (a pair made earlier got its certificate since). Null when nothing was read.
    StorePointer Refreshed()
    {
        if (m_options.journalFolders.empty())
            return nullptr;
        const std::lock_guard lock(m_mutex);
        auto stamps = Stamps();
        if (stamps == m_stamps && Clock::now() - m_readAt < kRescanInterval)
            return nullptr;
        auto store = Read();
        m_readAt = Clock::now();
        m_stamps = std::move(stamps);
        if (!store)
            return nullptr;
        m_store = std::move(store).value();
        return m_store;
    }

private:
    using Stamp = std::optional<fs::file_time_type>;

    Result<StorePointer> Read() const
    {
        auto store = std::make_shared<CertificateStore>();
        for (const fs::path& file : m_options.certFiles) {
            if (const Status added = store->AddFile(file, true); !added)
                return Result<StorePointer>::Failure(added.error());
        }
        for (const fs::path& folder : m_options.certFolders) {
            const auto added = store->AddFolder(folder);
            if (!added)
                return Result<StorePointer>::Failure(added.error());
            if (*added == 0)
                return Result<StorePointer>::Failure(folder.string() + ": no certificate files there");
        }
        std::error_code ec;
        for (const fs::path& folder : m_options.journalFolders) {
            // A folder without journals yet is fine: the register has not sold anything.
            if (fs::is_directory(folder, ec))
                static_cast<void>(store->AddJournals(folder));
        }
        return StorePointer(std::move(store));
    }

    std::vector<Stamp> Stamps() const
    {
        std::vector<Stamp> stamps;
        for (const fs::path& folder : m_options.journalFolders) {
            std::error_code ec;
            const auto time = fs::last_write_time(folder, ec);
            stamps.push_back(ec ? Stamp() : Stamp(time));
        }
        return stamps;
    }

    const ServeOptions& m_options;
    mutable std::mutex m_mutex;
    StorePointer m_store = std::make_shared<CertificateStore>();
    std::vector<Stamp> m_stamps;
    Clock::time_point m_readAt;
};

// The raw query of a request target: the t1 value is decoded by the check itself, which
// takes "+" as Base64 and not as a space.
std::string RawQuery(const std::string& target)
{
    const std::size_t question = target.find('?');
    if (question == std::string::npos)
        return {};
    const std::string query = target.substr(question + 1);
    return query.substr(0, query.find('#'));
}

PageLanguage LanguageOf(const Request& request)
{
    return PreferredLanguage(request.get_header_value("Accept-Language"));
}

bool IsApi(const Request& request)
{
    return request.path == kApiPath;
}

std::string ApiError(const std::string& verdict, const std::string& message)
{
    JsonWriter json;
    json.BeginObject().Key("verdict").String(verdict).Key("message").String(message).EndObject();
    return json.Text() + "\n";
}

// The error answer for a status, as JSON on the API path and as a page elsewhere.
void Refuse(const Request& request, Response& response, int status)
{
    response.status = status;
    if (IsApi(request)) {
        const std::string message = status == 400 ? "the request is malformed or longer than " +
                                                        std::to_string(kMaxRequestTarget) + " characters"
                                    : status == 405 ? "receipts are checked with GET"
                                                    : "the request was not served";
        response.set_content(ApiError(status == 400 ? "malformed" : "error", message), kJson);
        return;
    }
    response.set_content(ErrorPageHtml(status, LanguageOf(request)), kHtml);
    response.set_header("Vary", "Accept-Language");
}

// A colon marks an IPv6 address, which needs brackets in a URL to keep its colons apart from the
// port: "::1" becomes "[::1]".
std::string HostInUrl(const std::string& host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

class VerifyServer::Impl
{
public:
    explicit Impl(ServeOptions options) : m_options(std::move(options)), m_certificates(m_options) {}

    ~Impl() { Stop(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    Status Start()
    {
        if (m_thread.joinable())
            return Status::Failure("the server runs already");
        if (const Status loaded = m_certificates.Load(); !loaded)
            return loaded;
        Configure();
        int port = -1;
        if (m_options.port == 0)
            port = m_server.bind_to_any_port(m_options.host);
        else if (m_options.port > 0 && m_options.port <= 65535 &&
                 m_server.bind_to_port(m_options.host, m_options.port))
            port = m_options.port;
        if (port <= 0)
            return Status::Failure("cannot listen on " + HostInUrl(m_options.host) + ":" +
                                   std::to_string(m_options.port) + " (in use, or no such address)");
        m_port = port;
        m_listening = true;
        m_thread = std::thread([this] {
            m_server.listen_after_bind();
            m_listening = false;
        });
        // Stop() only ends a server that runs: wait until it does.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!m_server.is_running() && m_listening && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!m_server.is_running()) {
            Stop();
            return Status::Failure("the server did not start");
        }
        return {};
    }

    void Stop()
    {
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    int Port() const { return m_port; }
    const std::string& Host() const { return m_options.host; }

private:
    void Configure()
    {
        // SO_REUSEADDR only: with the library's SO_REUSEPORT a second server would share
        // the port instead of failing.
        m_server.set_socket_options([](int socket) {
            int yes = 1;
            setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        m_server.set_default_headers({
            {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"Cache-Control", "no-store"},
        });
        m_server.set_payload_max_length(64 * 1024);
        m_server.set_keep_alive_timeout(2); // Stop() waits for idle connections this long
        m_server.set_read_timeout(5);
        m_server.set_write_timeout(5);

        m_server.set_pre_routing_handler([](const Request& request, Response& response) {
            if ((request.method == "GET" || request.method == "HEAD") &&
                request.target.size() > kMaxRequestTarget) {
                Refuse(request, response, 400);
                return HandlerResponse::Handled;
            }
            return HandlerResponse::Unhandled;
        });
        m_server.Get("/verify.php", [this](const Request& request, Response& response) {
            const auto check = Check(request);
            response.status = VerifyHttpStatus(check);
            response.set_content(VerifyPageHtml(check, LanguageOf(request)), kHtml);
            response.set_header("Vary", "Accept-Language");
        });
        m_server.Get(kApiPath, [this](const Request& request, Response& response) {
            const auto check = Check(request);
            response.status = VerifyHttpStatus(check);
            response.set_content(ReceiptJson(check), kJson);
        });
        // Handlers for the other methods read the body, so that the connection stays in step.
        const auto notAllowed = [](const Request& request, Response& response) {
            response.set_header("Allow", "GET, HEAD");
            Refuse(request, response, 405);
        };
        m_server.Post(".*", notAllowed);
        m_server.Put(".*", notAllowed);
        m_server.Patch(".*", notAllowed);
        m_server.Delete(".*", notAllowed);
        m_server.Options(".*", notAllowed);
        // Every answer of 400 and above that has no body yet: 404 for other paths, 414 for
        // targets the library refuses itself, 413 for overlong bodies.
        m_server.set_error_handler(
            httplib::Server::HandlerWithResponse([](const Request& request, Response& response) {
                if (!response.body.empty())
                    return HandlerResponse::Unhandled;
                Refuse(request, response, response.status == 414 ? 400 : response.status);
                return HandlerResponse::Handled;
            }));
        m_server.set_exception_handler([](const Request& request, Response& response, std::exception_ptr) {
            Refuse(request, response, 500);
        });
    }

    Result<ReceiptCheck> Check(const Request& request)
    {
        const std::string query = "?" + RawQuery(request.target);
        const StorePointer store = m_certificates.Current();
        auto check = CheckVerifyUrl(query, *store);
        if (check && check->verdict != ReceiptVerdict::Valid) {
            if (const StorePointer fresh = m_certificates.Refreshed())
                check = CheckVerifyUrl(query, *fresh);
        }
        // The visitor learns which journal held the certificate, not where it lies.
        if (check && !check->certificateSource.empty())
            check.value().certificateSource = fs::path(check->certificateSource).filename().string();
        return check;
    }

    ServeOptions m_options;
    CertificateCache m_certificates;
    httplib::Server m_server;
    std::thread m_thread;
    std::atomic<bool> m_listening = false;
    int m_port = 0;
};

VerifyServer::VerifyServer(ServeOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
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
    // Uses the port the front reports, not the configured one, so it is meaningful only after a
    // successful Start.
    return "http://" + HostInUrl(m_impl->Host()) + ":" + std::to_string(m_impl->Port()) + "/verify.php";
}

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
    // Either signal ends the wait, and which one came makes no difference.
    sigwait(&stopSignals, &received);
    server.Stop();
    return 0;
}

} // namespace kasse
