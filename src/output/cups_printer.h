#pragma once

// Raw print jobs for the receipt printer. The print system's own data types stay in
// cups_printer.cpp.

#include "core/bytes.h"
#include "core/result.h"

#include <memory>
#include <string>

namespace kasse {

inline constexpr const char* kReceiptDocumentName = "Zahlungsbeleg";
// Print queue names cannot hold blanks, so the printer's name uses underscores.
inline constexpr const char* kDefaultReceiptQueue = "EPSON_TM-T88IV_Receipt";

class RawPrinter
{
public:
    virtual ~RawPrinter() = default;

    // Sends `data` unchanged as one job of one document. A queue that does not exist gives
    // "kann Drucker mit Namen "<queue>" nicht öffnen". Unlike the receipt texts the
    // messages are UTF-8, not Windows-1252: they come from the print system or stand for
    // one of its messages, and the window shows them as they are.
    virtual Status PrintRaw(const std::string& queue, const std::string& documentName, const Bytes& data) = 0;
};

// Talks to the print server the environment names (CUPS_SERVER, client.conf), else the
// local one.
std::unique_ptr<RawPrinter> MakeCupsPrinter();

// The message for a queue that cannot be opened.
std::string PrinterOpenFailure(const std::string& queue);

} // namespace kasse
