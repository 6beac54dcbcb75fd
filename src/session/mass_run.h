#pragma once

// The generator of random sales, once for kasse-cli's `mass` and the window's mass
// transactions: each side answers the run's questions and carries out its commands.

#include <optional>

namespace kasse {

class MassSteps
{
public:
    virtual ~MassSteps() = default;

    // The run's numbers, each read at the moment it is needed; none ends the run there.
    virtual std::optional<int> Transactions() = 0;
    virtual std::optional<int> MaxLines() = 0;
    virtual std::optional<int> MaxQuantity() = 0;
    virtual std::optional<int> CancelRate() = 0;
    virtual bool ChangeOperator() = 0;
    // A uniform integer in 0 .. bound - 1; 0 when bound <= 0.
    virtual int Random(int bound) = 0;

    // The commands; false ends the run at once (its window closed, a sale failed).
    virtual bool SelectOperator(int number) = 0;
    // A random product in a random quantity up to `maxQuantity`.
    virtual bool BookRandomProduct(int maxQuantity) = 0;
    virtual bool StornoLastLine() = 0;
    // Summe, then the cash-out once the sum is shown.
    virtual bool FinishSale() = 0;
    // Between bookings; `saleStart` before a sale's first. False ends the run at once.
    virtual bool Pause(bool saleStart) = 0;
    // Asked before every further booking and sale: the receipt in hand is still finished.
    virtual bool StopRequested() = 0;
    virtual void SaleDone(int done) = 0;
};

// At least one sale; the number of sales made.
int RunMassSales(MassSteps& steps);

} // namespace kasse
