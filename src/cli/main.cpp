// kasse-cli: the register without a screen.

#include "core/amounts.h"
#include "core/funk_monitor.h"
#include "core/lang_table.h"
#include "core/receipt_format.h"
#include "core/register.h"
#include "core/text_codec.h"
#include "transaction/item_list.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace kasse;

// The few numbered texts a sale uses, until the language file is read here too.
void FillGermanTexts(LangTable& lang)
{
    lang.Set(4, "UStS");
    lang.Set(10, "Summe");
    lang.Set(11, "Abbruch");
    lang.Set(12, "Beleg");
    lang.Set(20, "Menge");
    lang.Set(39, "Buchungsposition");
    lang.Set(40, "Itemliste");
    lang.Set(41, "Hashwert");
}

std::unique_ptr<TProd> Product(std::string_view name, std::string_view unit, int container, int cents,
                               double quantity = 1.0)
{
    auto prod = std::make_unique<TProd>();
    prod->name = Utf8ToCp1252(name);
    prod->unit = Utf8ToCp1252(unit);
    prod->SetPrice(container, cents);
    prod->quantity = quantity;
    return prod;
}

bool Check(const Status& status)
{
    if (!status)
        std::cerr << "kasse-cli: " << Cp1252ToUtf8(status.error()) << '\n';
    return status.ok();
}

int Demo(bool showMonitor)
{
    LangTable lang;
    FillGermanTexts(lang);
    FunkMonLog monitor;
    ItemList items(monitor, lang);
    Register reg(items, lang);

    bool ok = Check(reg.BookLine(Product("Milch", "Liter", 2, 109)));
    ok = ok && Check(reg.BookLine(Product("Brötchen", "Stk.", 2, 35, 6)));
    ok = ok && Check(reg.BookLine(Product("Käse 1,5 kg", "", 1, 899)));
    ok = ok && Check(reg.BookDiscount(-1, "10"));
    ok = ok && Check(reg.BookLine(Product("Kaffee", "Tasse", 1, 250, 2)));
    ok = ok && Check(reg.StornoLine(reg.GetReceipt().LineCount()));
    if (!ok)
        return 1;
    reg.Summe();

    for (const auto& line : reg.GetReceipt().Lines())
        std::cout << Cp1252ToUtf8(line) << '\n';
    std::cout << Cp1252ToUtf8(FormatSummaryLine(lang.LangText(4), "Brutto", "Netto", "USt")) << '\n';
    for (int k = 1; k <= kVatContainers; ++k) {
        const std::string line = FormatVatLine(reg.Containers(), k, reg.Exclusive());
        if (!line.empty())
            std::cout << Cp1252ToUtf8(line) << '\n';
    }
    std::cout << "\nItem list (" << items.Encoded().size() << " bytes): " << BytesToHexText(items.Encoded())
              << "\nSHA-1: " << BytesToHexText(Sha1(items.Encoded())) << '\n';
    if (showMonitor)
        std::cout << "\nFunction monitor:\n" << Cp1252ToUtf8(monitor.Text()) << '\n';
    return 0;
}

void Usage()
{
    std::cout << "usage: kasse-cli demo [--monitor]\n"
                 "  demo       books a small sale and prints the receipt text\n";
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "demo")
        return Demo(argc > 2 && std::string_view(argv[2]) == "--monitor");
    Usage();
    return command.empty() || command == "--help" || command == "-h" ? 0 : 2;
}
