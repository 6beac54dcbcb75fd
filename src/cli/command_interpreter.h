#pragma once

// kasse-cli's command language: one command per line, arguments separated by blanks,
// double quotes around texts with blanks; blank lines and lines starting with # are
// skipped.

#include "core/result.h"
#include "session/register_session.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kasse {

// Splits a line into words; none for a blank or comment line. Fails on an open quote.
Result<std::vector<std::string>> SplitCommandLine(std::string_view line);

class CommandInterpreter
{
public:
    // Output goes to `out` as UTF-8; what the operator of a window would see in the
    // receipt's colour (a sale the module did not sign) goes to `notices`.
    CommandInterpreter(RegisterSession& session, std::ostream& out, std::ostream& notices);
    CommandInterpreter(const CommandInterpreter&) = delete;
    CommandInterpreter& operator=(const CommandInterpreter&) = delete;

    // Runs one line; a failure says what was wrong with it (UTF-8).
    Status Run(std::string_view line);

    // Asked between the sales of a long command (mass); true stops it there.
    void SetStopRequested(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }

    // The sale still open, if any, in a few words for the terminal: its booked lines
    // and sum (UTF-8).
    std::optional<std::string> OpenSale() const;

private:
    Status Dispatch(const std::vector<std::string>& words);
    Status Book(const std::vector<std::string>& words, bool byIndex);
    Status Special(const std::vector<std::string>& words);
    Status Storno(const std::vector<std::string>& words);
    Status Report(const std::vector<std::string>& words);
    Status Mass(const std::vector<std::string>& words);
    Status CashOut();
    void PrintReceipt();

    RegisterSession& m_session;
    std::ostream& m_out;
    std::ostream& m_notices;
    std::function<bool()> m_stopRequested;
};

} // namespace kasse
