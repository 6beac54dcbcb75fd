// A product-list file as the register reads it: elements recorded, duplicates dropped,
// then every product built, twice (the list is read again after a rewind).

#include "fuzz_support.h"
#include "products/product_list_reader.h"

#include <cstdint>
#include <cstdlib>

namespace {

void ReadAll(kasse::ProductListReader& reader)
{
    // Each call moves the cursor past at least one entry; more calls than entries means
    // the reader stopped moving.
    const std::size_t bound = reader.Elements().Size() + 2;
    for (std::size_t i = 0; i < bound; ++i) {
        auto next = reader.ProductListNext();
        if (next && !next.value())
            return;
    }
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = kasse::fuzz::WriteScratch("list.xml", data, size);
    kasse::ProductListReader reader;
    if (!reader.ProductListRead(file))
        return 0;
    ReadAll(reader);
    const kasse::TXMLList& elements = reader.Elements();
    for (std::size_t i = 0; i < elements.Size(); ++i)
        (void)elements.Element(i, reader.Kinds());
    reader.ProductListRewind();
    ReadAll(reader);
    reader.CloseCurrentFile();
    return 0;
}
