#pragma once

// Writes a product list in the form the reader takes: one text without line breaks,
// every product with the price of one unit and no quantity.

#include "core/result.h"
#include "product_entries.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kasse {

inline constexpr std::string_view kProductListHeader =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><orkesa><document-information><version>1.0</version>"
    "</document-information><itemList>";
inline constexpr std::string_view kProductListFooter = "</itemList></orkesa>";

// The whole file text for the entries in list order (Windows-1252, like the products).
std::string ProductListText(const ProductEntries& entries);

// Replaces `file` with the text of `entries` in one write.
Status ProductListWrite(const std::filesystem::path& file, const ProductEntries& entries);

} // namespace kasse
