/*
 * Builds the complete list as one string in memory, then hands it to ReplaceFileContents, so the
 * text is finished before the file is touched. Names and units pass through EscapeText on the way.
 */
#include "product_list_writer.h"

#include "list_file.h"
#include "product_text.h"

namespace kasse {

namespace {

// Appends both arguments as they are, so the caller must escape any text that could hold markup
// characters.
void AppendElement(std::string& out, std::string_view name, std::string_view text)
{
    out += '<';
    out += name;
    out += '>';
    out += text;
    out += "</";
    out += name;
    out += '>';
}

} // namespace

std::string ProductListText(const ProductEntries& entries)
{
    std::string out(kProductListHeader);
    // 96 bytes an entry is only an estimate; longer entries make the string grow.
    out.reserve(out.size() + entries.size() * 96 + kProductListFooter.size());
    for (const ListedProduct& prod : entries) {
        out += "<item>";
        AppendElement(out, "name", EscapeText(prod->name));
        if (!prod->unit.empty())
            AppendElement(out, "unit", EscapeText(prod->unit));
        // Slots 7 and 8 take no part in booking but are kept, so a list read and saved
        // again loses nothing.
        for (int k = 1; k <= kPriceSlots; ++k) {
            // A slot holding 0 gets no element, so the file cannot tell a zero price from an
            // absent one.
            if (prod->Price(k) != 0)
                AppendElement(out, "price" + std::to_string(k), std::to_string(prod->Price(k)));
        }
        if (prod->thirdParty)
            out += "<thirdparty/>";
        if (prod->deliverynote)
            out += "<deliverynote/>";
        if (prod->voucher)
            out += "<voucher/>";
        if (prod->discountSurcharge)
            out += "<discountSurcharge/>";
        out += "</item>";
    }
    out += kProductListFooter;
    return out;
}

Status ProductListWrite(const std::filesystem::path& file, const ProductEntries& entries)
{
    return ReplaceFileContents(file, ProductListText(entries));
}

} // namespace kasse
