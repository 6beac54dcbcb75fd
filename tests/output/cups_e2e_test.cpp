// Raw receipt printing through a real print server. Runs inside tests/support/with-cupsd,
// whose queue prints into a file; outside it the tests skip.

#include "output/cups_printer.h"
#include "output/escpos.h"
#include "output/qr_payload.h"

#include <cups/cups.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace kasse {
namespace {

using namespace std::chrono_literals;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

Bytes ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The verification URL of a secured sale: date, status, counter and two signature
// blocks, as the cash-out leaves them; long enough that pH is 1.
std::string SecuredSaleUrl()
{
    Bytes tlv = {0xC4, 0x08, '2', '0', '2', '6', '0', '3', '1', '5', 0xC5, 0x01, 0x01, 0xCB, 0x01, 0x2A};
    for (int block = 0; block < 2; ++block) {
        tlv.insert(tlv.end(), {0x9E, 0x60});
        for (int i = 0; i < 0x60; ++i)
            tlv.push_back(static_cast<std::uint8_t>((i * 37 + block * 101) & 0xFF));
    }
    QrPayload payload;
    EXPECT_TRUE(payload.QrPayloadAppend(tlv));
    return payload.BuildVerifyUrl(kDefaultVerifyAddress);
}

// The job, once the server calls it done.
struct FinishedJob
{
    std::string title;
    std::string format;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
};

FinishedJob WaitForJob(const std::string& queue, int id)
{
    FinishedJob found;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        cups_job_t* jobs = nullptr;
        const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
        for (int i = 0; i < count; ++i) {
            if (jobs[i].id != id)
                continue;
            found.title = jobs[i].title ? jobs[i].title : "";
            found.format = jobs[i].format ? jobs[i].format : "";
            found.state = jobs[i].state;
        }
        cupsFreeJobs(count, jobs);
        if (found.state >= IPP_JSTATE_STOPPED)
            break;
        std::this_thread::sleep_for(50ms);
    }
    return found;
}

class CupsE2e : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_queue = Env("KASSE_CUPS_QUEUE");
        m_output = Env("KASSE_CUPS_OUTPUT");
        if (m_queue.empty() || m_output.empty() || Env("CUPS_SERVER").empty())
            GTEST_SKIP() << "needs the print server of tests/support/with-cupsd";
    }

    std::string m_queue;
    std::filesystem::path m_output;
};

TEST_F(CupsE2e, SecuredReceiptReachesThePrinterByteForByte)
{
    const std::string url = SecuredSaleUrl();
    ASSERT_GT(url.size() + 3, 256U);
    ASSERT_EQ(url.rfind(std::string(kDefaultVerifyAddress) + "?t1=", 0), 0U) << url;

    // The memo as the QR placement left it: empty lines below the sale.
    std::vector<Cp1252> memo = {
        "             Beleg",
        "Kaffee              1    2,80\x80 A",
        "Apfelstrudel        1    3,20\x80 A",
        "Summe                    6,00\x80",
        "  MwSt A 19,00%   0,96\x80",
        "Gesichert: ZEM 0001 Nr. 42",
        "",
        "",
        "",
    };
    TrimTrailingEmptyLines(memo);
    ASSERT_EQ(memo.size(), 6U);
    const Bytes stream = EscPosReceipt(memo, url);

    const auto started = std::chrono::steady_clock::now();
    const Status printed = MakeCupsPrinter()->PrintRaw(m_queue, kReceiptDocumentName, stream);
    ASSERT_TRUE(printed) << printed.error();

    // The newest job on the queue is ours; the server reports it done once the file is
    // written and closed.
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, m_queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    int id = 0;
    for (int i = 0; i < count; ++i)
        id = std::max(id, jobs[i].id);
    cupsFreeJobs(count, jobs);
    ASSERT_GT(id, 0) << cupsLastErrorString();
    const FinishedJob job = WaitForJob(m_queue, id);
    EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(job.title, "Zahlungsbeleg");
    EXPECT_EQ(job.format, CUPS_FORMAT_RAW);

    const Bytes printedBytes = ReadFile(m_output);
    EXPECT_EQ(printedBytes, stream);

    // The store command carries the whole verification URL.
    const std::size_t k = url.size() + 3;
    Bytes store = {0x1D, 0x28, 0x6B, static_cast<std::uint8_t>(k & 0xFF), static_cast<std::uint8_t>(k >> 8),
                   0x31, 0x50, 0x30};
    store.insert(store.end(), url.begin(), url.end());
    EXPECT_NE(std::search(printedBytes.begin(), printedBytes.end(), store.begin(), store.end()),
              printedBytes.end());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(CupsE2e, MissingQueueIsNamedInTheMessage)
{
    const Status status =
        MakeCupsPrinter()->PrintRaw(kDefaultReceiptQueue, kReceiptDocumentName, {0x1B, 0x40});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "kann Drucker mit Namen \"EPSON_TM-T88IV_Receipt\" nicht öffnen");
}

} // namespace
} // namespace kasse
