// Journal text that repeats: a piece of text taken from the input, repeated up to 4 MiB
// inside one record of a journal, so that a reader whose time grows faster than its input
// runs into the fuzzer's timeout. Inputs of the journal target stay short (-max_len),
// where such growth does not show.
//
// Input: two bytes of repeat count (little endian, times 16), then the piece.

#include "verify/journal_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t kMaxJournal = 4u << 20;
constexpr const char* kHead =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><orkesa><document-information><version>1.0</version>"
    "</document-information><zemParams><tpId>KASSESIM</tpId><tpIdNo>1001</tpIdNo></zemParams>"
    "<transactionEncoded><itemListEncoded>";
constexpr const char* kTail = "</itemListEncoded></transactionEncoded></orkesa>";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::size_t count = 16 * (data[0] | static_cast<std::size_t>(data[1]) << 8);
    const std::string piece(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string text = kHead;
    const std::size_t repeats = std::min(count, kMaxJournal / piece.size());
    text.reserve(text.size() + repeats * piece.size() + 64);
    for (std::size_t i = 0; i < repeats; ++i)
        text += piece;
    text += kTail;

    kasse::JournalReader reader = kasse::JournalReader::FromText(std::move(text));
    std::size_t records = 0;
    while (const auto record = reader.Next()) {
        // Every record takes at least one byte of the text.
        if (++records > kMaxJournal)
            std::abort();
    }
    return 0;
}
