// Pulls the card at random moments: plays the vpcd driver for `zem-card serve`, kills
// the server with SIGKILL while sales are under way, and checks afterwards that no
// sequence number was handed out twice and that the totals hold every sale that was
// answered, plus at most the one whose answer was lost.

#include "module/zem_module.h"
#include "module_test_support.h"
#include "protocol/packed_decimal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kasse {
namespace {

using test::Cat;
using test::Container;
using test::Data;
using test::H;
using test::Sw;

// Owns one descriptor and closes it on leaving scope. Copying is deleted because two owners would
// close the same number twice. -1 stands for no descriptor.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Collects exactly count bytes, since a stream socket may deliver a frame in pieces. The timeout
// applies to each wait, not to the whole read. A timeout, an error or a connection closed by the
// peer gives false.
bool ReadExact(int fd, std::uint8_t* out, std::size_t count, int timeoutMs)
{
    std::size_t done = 0;
    while (done < count) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = ::recv(fd, out + done, count - done, 0);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void SendFrame(int fd, const Bytes& payload)
{
    // Each frame starts with its length in two bytes, high byte first, so a 5-byte payload goes
    // out as 00 05 and then the payload. More than 65535 bytes would not fit.
    Bytes frame = {static_cast<std::uint8_t>(payload.size() >> 8),
                   static_cast<std::uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    // MSG_NOSIGNAL turns a write to a closed connection into an error. Without it SIGPIPE would
    // end the whole test process.
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
}

std::optional<Bytes> ReceiveFrame(int fd, int timeoutMs)
{
    std::uint8_t header[2];
    if (!ReadExact(fd, header, 2, timeoutMs))
        return std::nullopt;
    // The header 01 02 means 258 bytes: 1 shifted by 8 is 256, plus 2.
    Bytes payload(static_cast<std::size_t>(header[0]) << 8 | header[1]);
    if (!ReadExact(fd, payload.data(), payload.size(), timeoutMs))
        return std::nullopt;
    return payload;
}

// A missing answer is recorded as a failure and becomes empty Bytes, which Sw and Data accept, so
// the caller can carry on.
Bytes Exchange(int fd, const Bytes& command)
{
    SendFrame(fd, command);
    std::optional<Bytes> response = ReceiveFrame(fd, 5000);
    EXPECT_TRUE(response.has_value()) << "no answer to " << test::Hex(command);
    return response.value_or(Bytes());
}

pid_t StartServer(const std::string& state, std::uint16_t port)
{
    // A failed fork returns -1 to the caller, which checks for a pid above 0. The child reaches
    // _exit only if execl fails, and must leave that way so that it does not run on as a second
    // copy of the test.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        const std::string portText = std::to_string(port);
        ::execl(ZEM_CARD_PATH, "zem-card", "serve", "--state", state.c_str(), "--port", portText.c_str(),
                "--latency", "2", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Reads big-endian: 01 02 gives 258. Only the last four bytes survive in the result.
std::uint32_t Number(const Bytes& value)
{
    std::uint32_t n = 0;
    for (const std::uint8_t b : value)
        n = n << 8 | b;
    return n;
}

// The signed-transaction counter from GET DATA status.
std::uint32_t Counter(const Bytes& status)
{
    for (const Tlv& e : test::Elements(status)) {
        if (e.tag == 0xC2)
            return Number(e.value);
    }
    ADD_FAILURE() << "no counter in " << test::Hex(status);
    return 0;
}

// Takes the first E1 element and decodes only the first element inside it: value[0] is the inner
// tag, value[1] its length, and the digits start at index 2. A report without E1 counts as 0.
std::int64_t ContainerTurnover(const Bytes& report)
{
    for (const Tlv& e : test::Elements(report)) {
        if (e.tag == 0xE1 && e.value.size() > 2)
            return std::stoll(DecodeSignedBcd(Bytes(e.value.begin() + 2, e.value.begin() + 2 + e.value[1])));
    }
    return 0;
}

TEST(ModuleCrash, KilledServerNeverRepeatsASequenceNumberNorLosesAnAnsweredSale)
{
    test::TempDir dir;
    const std::string state = dir.File("module.db");
    {
        ModuleCreateOptions options;
        options.activated = true;
        ASSERT_TRUE(ZemModule::Create(state, options).ok());
    }

    // SOCK_CLOEXEC keeps the listener out of the started server, which would otherwise inherit it
    // through fork and exec.
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 here, so the system picks a free one, and getsockname reads it back for
    // the server's command line. The listener stays open for all rounds, so each new server
    // connects to the same port.
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);

    // The seed differs from run to run and is shown with any failure, so the same random choices
    // can be repeated. The exact moment of the kill still depends on scheduling.
    const unsigned seed = static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    const Bytes select = H("00 A4 04 00 08 D2 76 00 01 48 5A 45 4D");
    std::vector<std::uint32_t> answered;
    std::uint32_t counted = 0;           // sales the module is known to have counted
    std::int64_t expected = 0;           // their total
    std::optional<std::int64_t> unknown; // a sale whose answer was lost
    // Each sale gets its own amount (100, 101, 102 and so on), so counting the wrong sale shifts
    // the total.
    std::int64_t nextAmount = 100;
    int lostAnswers = 0;

    // Resolves the sale left open by a kill, using the module's own counter. With counted 7 and an
    // unknown sale of 112, a counter of 8 means it was stored, so 112 joins the total; 7 means it
    // was not, and it is dropped. Any other value fails. It must run before the next sale, because
    // only one sale can be open at a time.
    auto settle = [&](std::uint32_t counter) {
        if (unknown && counter == counted + 1) {
            expected += *unknown;
            counted = counter;
        }
        unknown.reset();
        EXPECT_EQ(counter, counted) << "a sale was counted twice or lost";
    };

    // Stops at the first failure, since later rounds would build on tallies that are already
    // wrong.
    for (int round = 0; round < 25 && !::testing::Test::HasFailure(); ++round) {
        const pid_t server = StartServer(state, port);
        ASSERT_GT(server, 0);
        pollfd p = {listener.get(), POLLIN, 0};
        // The server is the side that connects. Polling first means one that does not start fails
        // the test after 5 seconds instead of blocking in accept4.
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << "zem-card serve did not connect";
        Fd link(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(link.get(), 0);

        EXPECT_EQ(Exchange(link.get(), H("04")), ZemModule::Atr());
        // This frame gets no answer, so it is only sent; Exchange would wait for one and record a
        // failure.
        SendFrame(link.get(), H("01"));
        EXPECT_EQ(Sw(Exchange(link.get(), select)), sw::kOk);
        settle(Counter(Data(Exchange(link.get(), H("00 CA 01 F1 00")))));

        const int sales = 1 + static_cast<int>(random() % 5);
        for (int i = 0; i < sales; ++i) {
            const std::int64_t amount = nextAmount++;
            const Bytes request =
                Cat({H("80 40 00 00"), {0}, test::SaleRequest({Container(1, amount, 0, H("19 00"))}), {0}});
            Bytes command = request;
            // Fills in the length byte left as 0 above. The 6 bytes taken off are the four header
            // bytes, the length byte itself and the trailing 0, so a command of 60 bytes carries
            // 54.
            command[4] = static_cast<std::uint8_t>(command.size() - 6);
            if (i + 1 < sales) {
                const Bytes response = Exchange(link.get(), command);
                ASSERT_EQ(Sw(response), sw::kOk);
                // The third element of the answer holds the sequence number.
                const std::uint32_t seq = Number(test::Elements(Data(response))[2].value);
                answered.push_back(seq);
                EXPECT_EQ(seq, counted + 1);
                counted = seq;
                expected += amount;
                continue;
            }
            // The last sale of the round: pull the card somewhere around it.
            SendFrame(link.get(), command);
            // Waits 0 to 7999 microseconds, so the kill can fall before, during or after the
            // module's work on the sale.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
            ::kill(server, SIGKILL);
            // An answer sent before the kill can still be waiting in the socket, so it is read
            // afterwards; such a sale counts as answered.
            const std::optional<Bytes> response = ReceiveFrame(link.get(), 200);
            if (response && Sw(*response) == sw::kOk) {
                const std::uint32_t seq = Number(test::Elements(Data(*response))[2].value);
                answered.push_back(seq);
                EXPECT_EQ(seq, counted + 1);
                counted = seq;
                expected += amount;
            } else {
                // Without an OK answer it is open whether the sale was stored. The next settle
                // decides.
                unknown = amount;
                ++lostAnswers;
            }
        }
        // Waits until the killed process is gone, so that the next server does not start on the
        // state file beside it.
        int status = 0;
        ::waitpid(server, &status, 0);
    }

    // Opens the state in this process, after the last kill, to settle the sale that round may have
    // left open.
    auto module = ZemModule::Open(state);
    ASSERT_TRUE(module.ok()) << module.error();
    (*module)->Process(select);
    settle(Counter(Data((*module)->Process(H("00 CA 01 F1 00")))));
    for (std::size_t i = 1; i < answered.size(); ++i)
        EXPECT_LT(answered[i - 1], answered[i]) << "sequence numbers repeat or go back";

    const Bytes period =
        Data((*module)->Process(test::Command(0x80, 0x42, 0x02, 0x00, test::ReportDateTime())));
    // Both reports must give the same total as the test's own sum of answered and settled sales.
    EXPECT_EQ(ContainerTurnover(period), expected);
    const Bytes month = Data((*module)->Process(test::Command(
        0x80, 0x42, 0x03, 0x00, Cat({test::ReportDateTime(), H("D0 03 20 26 12 D1 03 20 26 12")}))));
    EXPECT_EQ(ContainerTurnover(month), expected);
    // Records how many kills cost an answer, as the test passes whatever that number is.
    RecordProperty("lostAnswers", lostAnswers);
}

} // namespace
} // namespace kasse
