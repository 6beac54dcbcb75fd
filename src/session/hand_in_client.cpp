// The hand-in's HTTP on libcurl: the only file of the register that opens network
// connections, and the only one that includes curl.

#include "hand_in.h"

#include <curl/curl.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace kasse {

namespace {

namespace fs = std::filesystem;

// "http://HOST[:PORT][/PATH]" or https, PATH without a trailing "/"; curl reads the rest.
Result<std::string> BaseAddress(const std::string& url)
{
    using R = Result<std::string>;
    const bool tls = url.rfind("https://", 0) == 0;
    if (!tls && url.rfind("http://", 0) != 0)
        return R::Failure("the archive's address must start with http:// or https://");
    const std::size_t authorityStart = tls ? 8 : 7;
    const std::size_t slash = url.find('/', authorityStart);
    // With no slash after the host, find gives npos and substr takes the rest of the address. An
    // '@' in this part would set a user name before the host, so it is refused.
    const std::string authority = url.substr(authorityStart, slash - authorityStart);
    if (authority.empty() || authority.find('@') != std::string::npos)
        return R::Failure("the archive's address names no host");
    std::string base = url;
    // HandInPair appends a path with its own leading slash, so HOST/x// is cut to HOST/x. The
    // length bound keeps the loop from eating into the host part.
    while (base.size() > authorityStart + authority.size() && base.back() == '/')
        base.pop_back();
    // Besides spaces, control characters and non-ASCII bytes, '?' and '#' are refused: the path
    // appended later would end up inside a query or fragment.
    for (const char c : base) {
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F || c == '?' ||
            c == '#')
            return R::Failure("the archive's address is unreadable");
    }
    return base;
}

Result<std::string> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Inserting a stream buffer that yields no characters sets the fail bit, so an empty file
    // fails like an unreadable one.
    if (!in || !(text << in.rdbuf()))
        return Result<std::string>::Failure("'" + path.string() + "' cannot be read");
    return text.str();
}

// Shared by both curl callbacks during one transfer. `limits` must be set before it starts; the
// flags tell HandInPair afterwards that a callback broke it off.
struct Received
{
    std::string body;
    std::size_t headerBytes = 0;
    const HandInLimits* limits = nullptr;
    bool bodyOverlong = false;
    bool headOverlong = false;
};

std::size_t TakeBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& r = *static_cast<Received*>(user);
    const std::size_t bytes = size * count;
    // Checked before the append, so the body held in memory stays within the bound; an answer of
    // exactly answerBytes passes.
    if (r.body.size() + bytes > r.limits->answerBytes) {
        r.bodyOverlong = true;
        return 0; // ends the transfer
    }
    r.body.append(data, bytes);
    return bytes;
}

std::size_t TakeHeader(char* /*data*/, std::size_t size, std::size_t count, void* user)
{
    auto& r = *static_cast<Received*>(user);
    r.headerBytes += size * count;
    if (r.headerBytes > r.limits->headerBytes) {
        r.headOverlong = true;
        return 0;
    }
    return size * count;
}

void InitializeCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Seconds(std::chrono::milliseconds time)
{
    // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2 s, and 1 ms still shows as 1 s.
    return std::to_string((time.count() + 999) / 1000) + " s";
}

} // namespace

Result<HandInAnswer> HandInPair(const ArchiveTarget& target, const std::string& token,
                                const JournalPairFiles& pair, const HandInLimits& limits)
{
    using R = Result<HandInAnswer>;
    const auto base = BaseAddress(target.url);
    if (!base)
        return R::FailureOf(base);
    // S goes first and L follows with nothing between them; the query's `s` is the length of S and
    // so marks where L begins. Without an S file it is 0, without an L file the length of the
    // whole body.
    std::string body;
    std::size_t sLength = 0;
    for (const fs::path& file : {pair.s, pair.l}) {
        if (file.empty())
            continue;
        auto read = ReadFile(file);
        if (!read)
            return R::FailureOf(read);
        body += *read;
        if (file == pair.s)
            sLength = read->size();
    }
    // The name is the register's own (JournalPairsIn), safe in a query as it stands.
    const std::string url = *base + "/api/hand-in?name=" + pair.name + "&s=" + std::to_string(sLength);

    InitializeCurl();
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return R::Failure("the hand-in cannot start (libcurl)");
    CURL* const c = curl.get();
    const std::string authorization = "Authorization: Bearer " + token;
    curl_slist* fields = curl_slist_append(nullptr, authorization.c_str());
    fields = curl_slist_append(fields, "Content-Type: application/octet-stream");
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(fields, &curl_slist_free_all);
    Received received;
    received.limits = &limits;
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed, so the token and the journals go to the configured address
    // alone; the 3xx answer is judged by ReadHandInAnswer like any other status.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl keeps this pointer and the header list without copying them, so both must live
    // unchanged until the transfer is over.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    // Without an explicit size curl would measure the body with strlen and stop at its first zero
    // byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    // To curl a zero here means no limit on the exchange, and a zero connect time means its own
    // default.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.exchange.count()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!target.caFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, target.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TakeBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &TakeHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &received);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // Proxies come from the environment (https_proxy, no_proxy), as curl reads them.

    const CURLcode done = curl_easy_perform(c);
    // The buffer starts out empty, so when curl writes no details the general text for the code is
    // used.
    const std::string why = EscapedOutsideText(error[0] ? error : curl_easy_strerror(done));
    // The flags are looked at before the code: a callback that returns 0 makes curl report a write
    // error, which the switch below would call an archive that cannot be reached.
    if (received.bodyOverlong)
        return R::Failure("the answer is no archive's answer: longer than " +
                          std::to_string(limits.answerBytes >> 10) + " KiB");
    if (received.headOverlong)
        return R::Failure("the answer is no archive's answer: its head is longer than " +
                          std::to_string(limits.headerBytes >> 10) + " KiB");
    switch (done) {
    case CURLE_OK:
        break;
    case CURLE_OPERATION_TIMEDOUT:
        return R::Failure("the archive took too long (" + why + "; at most " + Seconds(limits.connect) +
                          " to connect and " + Seconds(limits.exchange) + " in all)");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return R::Failure("the archive's host is unknown: " + why);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ISSUER_ERROR:
        return R::Failure("the archive's certificate is not trusted: " + why +
                          " (a CA file of its own goes in [Archive] CaFile)");
    case CURLE_UNSUPPORTED_PROTOCOL: // the scheme was checked: an answer of HTTP/0.9
    case CURLE_WEIRD_SERVER_REPLY:
        return R::Failure("the answer is no archive's answer: " + why);
    default:
        return R::Failure("the archive cannot be reached: " + why);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const char* contentType = nullptr;
    // The text belongs to the curl handle and is null when the answer has no Content-Type.
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &contentType);
    return ReadHandInAnswer(static_cast<int>(status), contentType ? contentType : "", received.body);
}

} // namespace kasse
