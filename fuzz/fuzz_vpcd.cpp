// The framing that zem-card reads from the vpcd driver. ServeModule only talks over
// TCP, so the target plays the driver on a loopback listener: the input is the byte
// stream the driver sends, and the run stops once the module has read all of it.

#include "fuzz_support.h"
#include "programs/zem-card/vpcd_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_listener = -1;
std::uint16_t g_port = 0;

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool LocalAddress(int fd, sockaddr_in& address, bool peer)
{
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    const int rc = peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length);
    return rc == 0 && length == sizeof address;
}

// The module's end of the link: the descriptor whose own address is our peer's.
int FindServerEnd(int peer)
{
    sockaddr_in wanted = {};
    if (!LocalAddress(peer, wanted, true))
        return -1;
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in local = {};
        if (fd != peer && fd != g_listener && LocalAddress(fd, local, false) && SameAddress(local, wanted))
            return fd;
    }
    return -1;
}

class Driver
{
public:
    Driver(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    ~Driver()
    {
        if (m_peer >= 0)
            ::close(m_peer);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Called by the module before every wait for bytes.
    bool Stop()
    {
        if (m_peer < 0) {
            m_peer = ::accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (m_peer < 0)
                return false; // not connected yet
            m_server = FindServerEnd(m_peer);
            if (m_server < 0) {
                // A connect that a signal interrupted leaves its connection behind while
                // the module retries with a new one.
                ::close(m_peer);
                m_peer = -1;
                return false;
            }
            std::size_t done = 0;
            while (done < m_size) {
                const ssize_t n = ::send(m_peer, m_data + done, m_size - done, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    std::abort();
                done += static_cast<std::size_t>(n);
            }
            ::shutdown(m_peer, SHUT_WR);
        }
        // Answers are read and dropped, so the module never blocks on a full buffer.
        char sink[4096];
        while (::recv(m_peer, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        int unread = 0;
        return ::ioctl(m_server, FIONREAD, &unread) != 0 || unread == 0;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    int m_peer = -1;
    int m_server = -1;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (g_listener < 0 || ::bind(g_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(g_listener, 4) != 0 || !LocalAddress(g_listener, address, false)) {
        std::perror("fuzz_vpcd: listener");
        std::abort();
    }
    g_port = ntohs(address.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static kasse::fuzz::ModulePool pool("vpcd", kasse::ModuleCreateOptions{}, 64);
    kasse::ZemModule& module = pool.Get();
    kasse::ServeOptions options;
    options.port = g_port;
    Driver driver(data, size);
    const auto served = kasse::ServeModule(module, options, [&driver] { return driver.Stop(); });
    if (!served) {
        std::fprintf(stderr, "fuzz_vpcd: %s\n", served.error().c_str());
        std::abort();
    }
    return 0;
}
