#pragma once

// The register's commands as the panels' buttons and keys run them; the main window
// carries them out through the session.

namespace kasse {

class BookingCommands
{
public:
    virtual ~BookingCommands() = default;
    virtual void BookLine() = 0;
    virtual void StornoLine() = 0;
    virtual void BookDiscount(int sign) = 0; // -1 discount, +1 surcharge
    virtual void BookSpecialItem() = 0;
    virtual void Summe() = 0;
    virtual void Abbruch() = 0;
    virtual void Kassieren() = 0;
    virtual void AddProductFromItemBox() = 0;
};

} // namespace kasse
