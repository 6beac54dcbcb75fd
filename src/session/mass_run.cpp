/*
 * Runs random sales in two nested loops, sales outside and bookings inside, taking every number
 * and action from the MassSteps given to it.
 */
#include "mass_run.h"

namespace kasse {

int RunMassSales(MassSteps& steps)
{
    const auto wanted = steps.Transactions();
    if (!wanted)
        return 0;
    int done = 0;
    do {
        if (steps.ChangeOperator() && !steps.SelectOperator(steps.Random(2) + 1))
            return done;
        const auto maxLines = steps.MaxLines();
        if (!maxLines)
            return done;
        const int lines = steps.Random(*maxLines) + 1;
        if (!steps.Pause(true))
            return done;
        int booked = 0;
        do {
            const auto maxQuantity = steps.MaxQuantity();
            if (!maxQuantity || !steps.BookRandomProduct(*maxQuantity))
                return done;
            const auto cancelRate = steps.CancelRate();
            if (!cancelRate)
                return done;
            // Random draws 0 .. rate - 1 and a 1 cancels: a rate of 300 cancels about one booking
            // in 300, while at a rate of 1 or less the draw is 0 and nothing is cancelled.
            if (steps.Random(*cancelRate) == 1 && !steps.StornoLastLine())
                return done;
            ++booked;
            if (!steps.Pause(false))
                return done;
        } while (booked < lines && !steps.StopRequested());
        if (!steps.FinishSale())
            return done;
        ++done;
        steps.SaleDone(done);
    } while (done < *wanted && !steps.StopRequested());
    return done;
}

} // namespace kasse
