// The module's answer to REPORT, decoded onto the receipt, the journals and the trace.
// The first input byte: bit 0 drops the last digit (an odd digit count), bit 1 sends
// the digits in lower case.

#include "core/funk_monitor.h"
#include "core/numbers.h"
#include "reports/report_commands.h"
#include "sale/receipt.h"

#include <cctype>
#include <cstdint>

namespace {

class NullJournal final : public kasse::JournalSink
{
public:
    kasse::Status JournalWrite(int, std::string_view) override { return {}; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string digits = kasse::BytesToHex(kasse::Bytes(data + 1, data + size));
    if ((data[0] & 1u) != 0 && !digits.empty())
        digits.pop_back();
    if ((data[0] & 2u) != 0) {
        for (char& c : digits)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }

    kasse::LangTable lang;
    for (int n = 1; n <= kasse::LangTable::kCount; ++n)
        lang.Set(n, "T" + std::to_string(n));
    kasse::FunkMonLog monitor;
    NullJournal journal;
    kasse::Receipt receipt;
    // A refused answer is as good an outcome as a parsed one; only a crash is a finding.
    static_cast<void>(kasse::ParseReportResponse(digits, "", receipt, journal, monitor, lang));
    return 0;
}
