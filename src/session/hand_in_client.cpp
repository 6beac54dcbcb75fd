// The hand-in's HTTP: the only file of the register that opens network connections.

#include "core/unique_fd.h"
#include "hand_in.h"
#include "journal/journal_pair.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kasse {

namespace {

namespace fs = std::filesystem;

struct Address
{
    std::string host;
    std::string port = "80";
    std::string path; // without a trailing "/"
};

Result<Address> ParseUrl(const std::string& url)
{
    constexpr std::string_view kScheme = "http://";
    if (url.rfind(kScheme, 0) != 0)
        return Result<Address>::Failure("the archive's address must start with http://");
    const std::string rest = url.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    // Without a slash the position is npos and substr takes everything.
    const std::string authority = rest.substr(0, slash);
    Address a;
    a.path = slash == std::string::npos ? "" : rest.substr(slash);
    while (!a.path.empty() && a.path.back() == '/')
        a.path.pop_back();
    if (authority.empty() || authority.find('@') != std::string::npos)
        return Result<Address>::Failure("the archive's address names no host");
    // An IPv6 address has colons of its own, so the brackets decide where it ends. They are
    // dropped here, as getaddrinfo wants the bare address; HandInPair adds them again for the Host
    // header.
    if (authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return Result<Address>::Failure("the archive's address is unreadable");
        a.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            a.port = authority.substr(close + 2);
    } else {
        // With no colon the host is the whole text and the port stays "80".
        const std::size_t colon = authority.rfind(':');
        a.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            a.port = authority.substr(colon + 1);
    }
    if (a.host.empty() || a.port.empty() ||
        !std::all_of(a.port.begin(), a.port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Result<Address>::Failure("the archive's address is unreadable");
    // The path is put into the request line unescaped: a blank or line break would end it early,
    // and a "?" or "#" would swallow the "/api/hand-in" added behind it. The cast keeps bytes
    // above 0x7F from counting as negative.
    for (const char c : a.path) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '?' || c == '#')
            return Result<Address>::Failure("the archive's address is unreadable");
    }
    return a;
}

Result<std::string> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Result<std::string>::Failure("'" + path.string() + "' cannot be read");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

// Waits until the socket is ready or the deadline has passed. The deadline is a point in time, not
// a duration, so repeated calls share one budget. An error on the socket also counts as ready; the
// caller's next socket call then reports it.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Needed before poll, which takes a negative timeout as "wait forever". Less than a whole
    // millisecond left rounds to 0 and counts as over.
    if (left.count() <= 0)
        return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    // A signal cuts the wait short; the deadline still holds.
    if (ready < 0 && errno == EINTR)
        return WaitFor(fd, events, deadline);
    return ready > 0;
}

} // namespace

std::vector<JournalPairFiles> JournalPairsIn(const fs::path& folder)
{
    // The directory comes in no particular order. The map brings S and L of a pair together and
    // sorts by name, which begins with yymmdd.
    std::map<std::string, JournalPairFiles> pairs;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The name goes into the request line as it is, so only the register's own names go.
        if (!IsJournalFileName(name))
            continue;
        // The first 17 characters, yymmddXMLExpBakNN, are shared by both files; the character
        // after them tells S from L.
        JournalPairFiles& pair = pairs[name.substr(0, 17)];
        pair.name = name.substr(0, 17);
        (name[17] == 'S' ? pair.s : pair.l) = it->path();
    }
    std::vector<JournalPairFiles> out;
    for (auto& [name, pair] : pairs)
        out.push_back(std::move(pair));
    return out;
}

// Reads both files before it connects, so an unreadable one costs no connection. The addresses of
// the host are then tried in turn until one accepts; from there on, the outcome of that connection
// is the result.
Result<HandInAnswer> HandInPair(const std::string& archiveUrl, const std::string& token,
                                const JournalPairFiles& pair, std::chrono::milliseconds timeout)
{
    using R = Result<HandInAnswer>;
    const auto address = ParseUrl(archiveUrl);
    if (!address)
        return R::Failure(address.error());
    std::string s;
    std::string l;
    // A missing partner leaves its text empty and is sent as zero bytes.
    if (!pair.s.empty()) {
        auto read = ReadFile(pair.s);
        if (!read)
            return R::Failure(read.error());
        s = std::move(read).value();
    }
    if (!pair.l.empty()) {
        auto read = ReadFile(pair.l);
        if (!read)
            return R::Failure(read.error());
        l = std::move(read).value();
    }
    const std::string hostHeader =
        (address->host.find(':') != std::string::npos ? "[" + address->host + "]" : address->host) + ":" +
        address->port;
    // The body is S directly followed by L, and the s parameter tells where to cut: 300 and 200
    // bytes give s=300 and Content-Length 500. "Connection: close" matters to the reading below,
    // which takes the end of the connection as the end of the answer.
    std::string request = "POST " + address->path + "/api/hand-in?name=" + pair.name +
                          "&s=" + std::to_string(s.size()) + " HTTP/1.1\r\nHost: " + hostHeader +
                          "\r\nAuthorization: Bearer " + token +
                          "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(s.size() + l.size()) + "\r\nConnection: close\r\n\r\n";
    request += s;
    request += l;

    // One deadline for all addresses: a second one gets only the time the first has left over.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address->host.c_str(), address->port.c_str(), &hints, &found) != 0)
        return R::Failure("the archive's host '" + address->host + "' is unknown");
    // Frees the list on each of the returns below.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    std::string lastError = "no address";
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // Non-blocking, so that the timeout covers the connection too, not only the exchange.
        UniqueFd socket(
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        // Happens, for example, when the machine lacks the address family; the next address may
        // still work.
        if (socket.Get() < 0)
            continue;
        if (::connect(socket.Get(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                lastError = std::strerror(errno);
                continue;
            }
            // Returns instead of trying the next address, since the shared deadline is used up.
            if (!WaitFor(socket.Get(), POLLOUT, deadline))
                return R::Failure("the archive took too long");
            int error = 0;
            socklen_t length = sizeof error;
            // Writable only means that the attempt is over. SO_ERROR tells how it ended, with 0
            // for connected.
            if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error != 0) {
                lastError = std::strerror(error);
                continue;
            }
        }
        const auto again = [] { return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK; };
        // A send may take only part of the request, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a connection closed by the archive into an error return; SIGPIPE
        // would end the register.
        for (std::size_t sent = 0; sent < request.size();) {
            if (!WaitFor(socket.Get(), POLLOUT, deadline))
                return R::Failure("the archive took too long");
            const ssize_t n =
                ::send(socket.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && again())
                continue;
            if (n <= 0)
                break; // the archive may have answered early (a refusal): read it
            sent += static_cast<std::size_t>(n);
        }
        std::string reply;
        char buffer[16 * 1024];
        // Bounds the memory an answer can take. The size is tested before each read, so the last
        // one may pass 1 MiB by less than one buffer.
        while (reply.size() < (1u << 20)) {
            if (!WaitFor(socket.Get(), POLLIN, deadline))
                return R::Failure("the archive took too long to answer");
            const ssize_t n = ::recv(socket.Get(), buffer, sizeof buffer, 0);
            if (n < 0 && again())
                continue;
            // 0 is the normal end, the archive having closed. After an error, whatever has arrived
            // is still judged below.
            if (n <= 0)
                break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        // "HTTP/1.1 200 OK"
        if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12)
            return R::Failure("the archive's answer is no HTTP");
        HandInAnswer answer;
        // "HTTP/1.1 " is 9 characters long, so the three digits start at index 9; the length test
        // above ensures they are there.
        answer.status = std::atoi(reply.substr(9, 3).c_str());
        const std::size_t bodyStart = reply.find("\r\n\r\n");
        if (bodyStart != std::string::npos)
            answer.body = reply.substr(bodyStart + 4);
        return answer;
    }
    return R::Failure("the archive cannot be reached: " + lastError);
}

// The first source that is set decides: a configured TokenFile that cannot be read is a failure,
// with no falling back to Token.
Result<std::string> HandInToken(const Settings& settings)
{
    using R = Result<std::string>;
    std::string token;
    if (const char* env = std::getenv("KASSE_HAND_IN_TOKEN"); env && *env) {
        token = env;
    } else if (!settings.archiveTokenFile.empty()) {
        std::ifstream in(settings.archiveTokenFile);
        // An empty file fails here as well, because getline finds nothing to read.
        if (!in || !std::getline(in, token))
            return R::Failure("the hand-in token file '" + settings.archiveTokenFile + "' cannot be read");
    } else {
        token = settings.archiveToken;
    }
    // A file with Windows line ends leaves a "\r" on the line, which would damage the
    // Authorization header. A token of blanks alone becomes empty and is refused below.
    while (!token.empty() && (token.back() == '\r' || token.back() == ' '))
        token.pop_back();
    if (token.empty())
        return R::Failure(
            "no hand-in token: set KASSE_HAND_IN_TOKEN or [Archive] TokenFile in cfg/start.ini");
    return token;
}

// Goes through the pairs one by one; a failure is noted in the report and the next pair still gets
// its turn.
HandInReport HandInJournalFolder(const std::string& archiveUrl, const std::string& token,
                                 const fs::path& folder, const std::string& openS)
{
    HandInReport report;
    std::vector<std::string>& lines = report.lines;
    bool& ok = report.allStored;
    for (const JournalPairFiles& pair : JournalPairsIn(folder)) {
        std::error_code ec;
        // Compares the files themselves, so a relative and an absolute path to the same file
        // match.
        if (!openS.empty() && !pair.s.empty() && fs::equivalent(pair.s, openS, ec))
            continue;
        const auto answer = HandInPair(archiveUrl, token, pair);
        if (!answer) {
            lines.push_back("hand-in of " + pair.name + ": " + answer.error());
            ok = false;
            continue;
        }
        lines.push_back("hand-in of " + pair.name + ": " + HandInSummary(*answer));
        // Any answer gets its line, but only status 200 counts as stored.
        if (answer->status != 200)
            ok = false;
    }
    // An empty folder, or one with just the open pair, is no failure: allStored stays true.
    if (lines.empty())
        lines.push_back("no closed journal pair to hand in");
    return report;
}

// Status 200 with the message "stored" gives "200: stored"; without a message the number stands
// alone.
std::string HandInSummary(const HandInAnswer& answer)
{
    // The archive's JSON is flat enough for its message to be found by its key.
    const std::string key = "\"message\":\"";
    const std::size_t at = answer.body.find(key);
    std::string message;
    if (at != std::string::npos) {
        // Copies up to the closing quote. A backslash is dropped and the character after it taken
        // as it is, so an escaped quote does not end the message.
        for (std::size_t i = at + key.size(); i < answer.body.size() && answer.body[i] != '"'; ++i) {
            if (answer.body[i] == '\\' && i + 1 < answer.body.size())
                ++i;
            message += answer.body[i];
        }
    }
    std::string text = std::to_string(answer.status) + (message.empty() ? "" : ": " + message);
    // Only adds to the text; HandInJournalFolder goes by the status. The key must be spelled
    // without a blank after the colon.
    if (answer.body.find("\"passed\":false") != std::string::npos)
        text += "; the archive's checks found errors";
    return text;
}

} // namespace kasse
