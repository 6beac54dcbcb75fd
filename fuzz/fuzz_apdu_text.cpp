// APDU text as typed in the debug window or read from a script.

#include "card/apdu_text.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kasse::Bytes bytes = kasse::ApduTextToBytes(text);
    const std::string printed = kasse::ApduBytesToText(bytes);
    // Whatever was read prints in a form that reads back to the same bytes.
    if (kasse::ApduTextToBytes(printed) != bytes)
        std::abort();
    const std::string packed = kasse::RemoveBlanks(text);
    if (packed.find(' ') != std::string::npos)
        std::abort();
    return 0;
}
