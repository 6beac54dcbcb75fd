// A journal file as the verifier reads it: head, zemParams and every record, with a
// look ahead before each one.

#include "verify/journal_reader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kasse::JournalReader reader =
        kasse::JournalReader::FromText(std::string(reinterpret_cast<const char*>(data), size));
    (void)reader.Params();
    // Every record takes at least one byte of the file.
    for (std::size_t records = 0; records <= size; ++records) {
        const kasse::XmlElement* peeked = reader.Peek();
        const auto record = reader.Next();
        if ((peeked == nullptr) != !record.has_value())
            std::abort();
        if (!record)
            return 0;
        if (record->offset >= size)
            std::abort();
    }
    std::abort();
}
