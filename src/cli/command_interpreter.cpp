/*
 * Turns a line of text into calls on the RegisterSession, and their results into terminal text.
 * Run splits the line, lets the session process its events, converts the words to Windows-1252 and
 * passes them to Dispatch, which picks the command by its first word and leaves the longer ones to
 * methods of their own. Failures travel back the same way as a Status, and Run turns their text
 * into UTF-8. No copy of the sale is kept between lines: the methods ask the session for it when
 * they need it. Requested output goes to m_out, while m_notices takes remarks about commands that
 * still count as successful.
 */
#include "command_interpreter.h"

#include "core/amounts.h"
#include "core/numbers.h"
#include "core/text_codec.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace kasse {

namespace {

Status Usage(std::string_view usage)
{
    return Status::Failure("usage: " + std::string(usage));
}

// Accepts exactly two words, the second in lower case: "On" or a third word gives the usage text.
// The Result has two layers, so callers first test it for a failed parse and then read the switch
// with *. Testing the Result alone would not tell "off" from "on".
Result<bool> OnOff(const std::vector<std::string>& words, std::string_view usage)
{
    if (words.size() == 2 && (words[1] == "on" || words[1] == "off"))
        return words[1] == "on";
    return Result<bool>::Failure("usage: " + std::string(usage));
}

// Gives a number only if the entire text is one. A minus is accepted, so callers that need a count
// or an index check for negative values themselves.
std::optional<int> WholeNumber(std::string_view text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // ec catches empty text, text without a leading number and values too large for int. The end
    // check catches what is left over: "12a" parses as 12 but stops before the "a", so it gives
    // none.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A dialog's text of several lines on one line of the terminal.
std::string OneLine(std::string text)
{
    for (char& c : text) {
        if (c == '\n')
            c = ' ';
    }
    return text;
}

// Quantities may be written with "," or "."; the register reads its own separator.
std::string QuantityText(std::string_view text, char separator)
{
    std::string out(text);
    for (char& c : out) {
        // Each comma and point is replaced, not just the first, and nothing is checked here. With
        // "," as the separator "1.5" becomes "1,5".
        if (c == ',' || c == '.')
            c = separator;
    }
    return out;
}

} // namespace

// Works on the UTF-8 bytes as they come. Blanks, quotes and # are ASCII and never occur inside a
// multi-byte UTF-8 character, so no name is cut in the middle.
Result<std::vector<std::string>> SplitCommandLine(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // A # starts a comment only as the first character after leading blanks; further on it belongs
    // to a word, as in "book A#1".
    if (i == line.size() || line[i] == '#')
        return words;
    while (i < line.size()) {
        // The carriage return counts as a blank because std::getline removes only the line feed,
        // and scripts with Windows line ends would otherwise carry it in their last word.
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        std::string word;
        bool quoted = false;
        // Quotes switch blank handling off and on and are dropped, wherever they stand in the
        // word: name="Tee mit Milch" becomes the single word name=Tee mit Milch. There is no
        // escape, so a word cannot contain a quote. An empty pair "" still gives an empty word,
        // since the push below does not look at the length.
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t' && line[i] != '\r'))) {
            if (line[i] == '"')
                quoted = !quoted;
            else
                word.push_back(line[i]);
            ++i;
        }
        if (quoted)
            return Result<std::vector<std::string>>::Failure("a quoted text is not closed");
        words.push_back(std::move(word));
    }
    return words;
}

CommandInterpreter::CommandInterpreter(RegisterSession& session, std::ostream& out, std::ostream& notices)
    : m_session(session), m_out(out), m_notices(notices)
{
}

Status CommandInterpreter::Run(std::string_view line)
{
    const auto words = SplitCommandLine(line);
    if (!words)
        return Status::FromResult(words);
    // Dispatch reads the first word without a check, so an empty list has to end here. Blank and
    // comment lines count as success and do not reach the session.
    if (words->empty())
        return {};
    m_session.ProcessEvents();
    // Names from the terminal are UTF-8; the register holds Windows-1252.
    std::vector<std::string> converted;
    // Converted before Dispatch because product names are compared byte for byte with the
    // register's own Windows-1252 names; an umlaut in UTF-8 would not match.
    for (const auto& word : *words)
        converted.push_back(Utf8ToCp1252(word));
    const Status status = Dispatch(converted);
    // Messages may contain words converted above, such as an unknown product name, so the whole
    // text goes back to UTF-8. Callers can print the error as it is.
    if (!status)
        return Status::Failure(MessageToUtf8(status.error()), status.local());
    return status;
}

// Gives none once the receipt is closed. An open sale without bookings still gives a text,
// starting with "0 booked lines" and without the brackets. Two bookings worth 450 cents read "2
// booked lines (Milch, Brot), sum 4,50€".
std::optional<std::string> CommandInterpreter::OpenSale() const
{
    const SaleView sale = m_session.Sale();
    if (sale.ReceiptClosed())
        return std::nullopt;
    const std::vector<Cp1252> booked = sale.BookedNames();
    std::string names;
    for (std::size_t i = 0; i < booked.size(); ++i)
        names += (i == 0 ? "" : ", ") + booked[i];
    std::string text =
        std::to_string(booked.size()) + (booked.size() == 1 ? " booked line" : " booked lines");
    if (!booked.empty())
        text += " (" + names + ")";
    // FormatCents leaves a blank where a minus goes; a return's minus gets one of its own.
    const Cp1252 sum = FormatCents(sale.TotalCents());
    text += ", sum " + (sum.front() == ' ' ? sum.substr(1) : sum);
    return Cp1252ToUtf8(text);
}

// Needs at least one word, which Run ensures. The comparisons are exact and case-sensitive, and a
// word that matches none of them ends at the failure on the last line.
Status CommandInterpreter::Dispatch(const std::vector<std::string>& w)
{
    const SaleView sale = m_session.Sale();
    const std::string& command = w[0];
    const std::size_t n = w.size();

    if (command == "book")
        return Book(w, false);
    if (command == "book-index")
        return Book(w, true);
    if (command == "special")
        return Special(w);
    if (command == "storno")
        return Storno(w);
    if (command == "discount" || command == "surcharge") {
        if (n != 2)
            return Usage(command + " PCT");
        // Parsed here only to reject a bad percentage with the command's name in front; the
        // session is given the text itself, not the parsed value.
        if (const auto percent = Register::ParseDiscountPercent(w[1]); !percent)
            return Status::Failure(command + ": " + percent.error(), percent.local());
        if (!sale.HasCurrentLine())
            return Status::Failure(command + ": there is no line to apply it to; it follows a booked line, "
                                             "once per line.");
        // The sign carries the direction: -1 lowers the price for a discount, 1 raises it for a
        // surcharge. The percentage text is the same for both.
        return m_session.BookDiscount(command == "discount" ? -1 : 1, w[1], sale.QuantityText());
    }
    if (command == "sum") {
        if (n != 1)
            return Usage("sum");
        return Status::FromResult(m_session.Summe());
    }
    if (command == "abort") {
        m_session.Abort();
        return {};
    }
    if (command == "cashout") {
        // Checked first, because the step below would otherwise ask for a sum although no sale is
        // open.
        if (sale.ReceiptClosed())
            return Status::Failure("There is no open sale to cash out.");
        // Summe first where the window's Kassieren would not be enabled yet.
        if (!sale.Controls().cashEnabled) {
            if (const auto sum = m_session.Summe(); !sum)
                return Status::FromResult(sum);
        }
        return CashOut();
    }
    if (command == "operator") {
        if (n != 2 || (w[1] != "1" && w[1] != "2"))
            return Usage("operator 1|2");
        // The test above leaves only "1" and "2", so anything but "2" is operator 1 here.
        m_session.SelectOperator(w[1] == "2" ? 2 : 1);
        return {};
    }
    if (command == "operator-name") {
        if (n != 3 || (w[1] != "1" && w[1] != "2"))
            return Usage("operator-name 1|2 NAME");
        return m_session.SetOperatorName(w[1] == "2" ? 2 : 1, w[2]);
    }
    if (command == "training") {
        const auto on = OnOff(w, "training on|off");
        if (!on)
            return Status::FromResult(on);
        m_session.SetTraining(*on);
        return {};
    }
    if (command == "exclusive") {
        const auto on = OnOff(w, "exclusive on|off");
        if (!on)
            return Status::FromResult(on);
        return m_session.SetExclusive(*on);
    }
    if (command == "rates") {
        // The count must match exactly, because the copy below writes one array element for each
        // remaining word and has no bound of its own.
        if (n != 1 + kVatContainers)
            return Usage("rates R1 R2 R3 R4 R5 R6");
        std::array<std::string, kVatContainers> rates;
        std::copy(w.begin() + 1, w.end(), rates.begin());
        return m_session.SetRates(rates);
    }
    if (command == "text" || command == "verify-on-module" || command == "hash-on-module") {
        const auto on = OnOff(w, command + " on|off");
        if (!on)
            return Status::FromResult(on);
        if (command == "text")
            m_session.SetSecurityText(*on);
        else if (command == "verify-on-module")
            m_session.SetVerifyOnModule(*on);
        else
            m_session.SetHashOnModule(*on);
        return {};
    }
    if (command == "time") {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        // The sscanf counts come first: all three date parts and both time parts must have been
        // read before their ranges matter. "2026-13-01 10:00" is read completely and then fails on
        // month 13.
        if (n != 3 || std::sscanf(w[1].c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3 ||
            std::sscanf(w[2].c_str(), "%2d:%2d", &h, &mi) != 2 || mo < 1 || mo > 12 || d < 1 || d > 31 ||
            h < 0 || h > 23 || mi < 0 || mi > 59)
            return Usage("time YYYY-MM-DD HH:MM");
        return m_session.Clock().SetApplicationTime(y, mo, d, h, mi);
    }
    if (command == "report")
        return Report(w);
    if (command == "status") {
        if (const Status shown = m_session.ShowStatus(); !shown)
            return shown;
        PrintReceipt();
        return {};
    }
    if (command == "activate") {
        if (n != 2)
            return Usage("activate PIN");
        const PinAnswer answer = m_session.Activate(w[1]);
        // Success needs both an answer that tests true and an empty message. A true answer with a
        // message is reported as a failure, so that a script stops and the text is seen.
        if (answer && !answer.message.empty())
            return Status::Failure(OneLine(answer.message));
        if (answer)
            return {};
        return Status::Failure(answer.message.empty()
                                   ? "The module refused the activation (wrong or blocked transport PIN)."
                                   : OneLine(answer.message));
    }
    if (command == "deactivate") {
        const Result<ReportOutcome> deactivated = m_session.Deactivate();
        if (!deactivated)
            return Status::FromResult(deactivated);
        // Of the outcomes named here only Done is a success. Refused and Cancelled get different
        // texts because a cancelled deactivation was never sent to the module.
        switch (*deactivated) {
        case ReportOutcome::Done:
            return {};
        case ReportOutcome::Refused:
            return Status::Failure("The module refused the deactivation.");
        case ReportOutcome::Cancelled:
            return Status::Failure("The deactivation was cancelled; nothing was sent to the module.");
        }
        return {};
    }
    if (command == "receipt") {
        PrintReceipt();
        return {};
    }
    if (command == "url") {
        m_out << m_session.LastVerifyUrl() << '\n';
        return {};
    }
    if (command == "monitor") {
        m_out << Cp1252ToUtf8(m_session.FunctionMonitor().Text()) << '\n';
        return {};
    }
    if (command == "cardmonitor") {
        // Written as it is, without the line end that "monitor" adds.
        m_out << Cp1252ToUtf8(m_session.CardMonitorLines().Text());
        return {};
    }
    if (command == "mass")
        return Mass(w);
    return Status::Failure("unknown command '" + command + "'");
}

Status CommandInterpreter::Storno(const std::vector<std::string>& w)
{
    if (w.size() > 2)
        return Usage("storno [LINE]");
    const SaleView sale = m_session.Sale();
    if (sale.ReceiptClosed())
        return Status::Failure("storno: there is no open sale to cancel a line of.");
    const std::size_t lines = sale.LineCount();
    // Without a number the caret stands behind the last line, as in the window.
    std::size_t line = lines;
    if (w.size() == 2) {
        const auto number = WholeNumber(w[1]);
        if (!number || *number < 0)
            return Usage("storno [LINE]");
        line = static_cast<std::size_t>(*number);
        if (line == 0 || line >= lines)
            return Status::Failure("storno: the receipt has no line " + w[1] +
                                   "; its booked lines are 1 to " + std::to_string(lines - 1) + ".");
    }
    // Asked before StornoLine so that a line without a booking gets a message naming it. The
    // position is passed on unchanged, and the session finds the booking that belongs to it.
    if (!sale.StornoTarget(line))
        return Status::Failure("storno: " + (w.size() == 2 ? "line " + w[1] : std::string("the last line")) +
                               " holds no booking to cancel (a sum, a cancellation or an abort line).");
    return m_session.StornoLine(line, sale.QuantityText());
}

// Both forms end in a row of the product list: the index is used directly and counts from 0, the
// name is searched for. Without a quantity "1" is booked, whatever quantity the sale currently
// shows.
Status CommandInterpreter::Book(const std::vector<std::string>& w, bool byIndex)
{
    const std::string usage = byIndex ? "book-index N [QTY]" : "book NAME [QTY]";
    if (w.size() < 2 || w.size() > 3)
        return Usage(usage);
    const ProductListModel& products = m_session.Products();
    std::optional<std::size_t> row;
    if (byIndex) {
        const auto index = WholeNumber(w[1]);
        if (!index || *index < 0)
            return Usage(usage);
        if (static_cast<std::size_t>(*index) >= products.Size())
            return Status::Failure("there is no product number " + w[1] + " (the list has " +
                                   std::to_string(products.Size()) + ")");
        row = static_cast<std::size_t>(*index);
    } else {
        // The search stops at the first match, so of two products with the same name only the
        // earlier can be reached by name; book-index reaches the other.
        for (std::size_t i = 0; i < products.Size() && !row; ++i) {
            if (products.Entries()[i]->name == w[1])
                row = i;
        }
        if (!row)
            return Status::Failure("there is no product named '" + w[1] + "' in the product list");
    }
    // The product list's row selected and its quantity field typed, as in the window.
    return m_session.BookProduct(row, w.size() == 3 ? QuantityText(w[2], m_session.Sale().DecimalSeparator())
                                                    : std::string("1"));
}

Status CommandInterpreter::Special(const std::vector<std::string>& w)
{
    SpecialItemInput input;
    for (std::size_t i = 1; i < w.size(); ++i) {
        const std::string& word = w[i];
        // Only the first "=" separates key and value, so a value may contain more of them:
        // name=a=b gives the name "a=b". Without "=" the key is the whole word, which is why the
        // key branches also check eq; a bare "name" ends in the usage text.
        const std::size_t eq = word.find('=');
        const std::string key = word.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
        if (word == "discount")
            input.discountSurcharge = true;
        else if (word == "voucher")
            input.voucher = true;
        else if (word == "agency")
            input.thirdParty = true;
        else if (word == "deliverynote")
            input.deliverynote = true;
        else if (key == "name" && eq != std::string::npos)
            input.name = value;
        else if (key == "unit" && eq != std::string::npos)
            input.unit = value;
        else if (key == "qty" && eq != std::string::npos)
            input.quantity = value;
        else if (key.size() == 2 && key[0] == 'p' && key[1] >= '1' && key[1] <= '6' &&
                 eq != std::string::npos)
            input.prices[static_cast<std::size_t>(key[1] - '1')] = value;
        else
            return Usage(
                "special name=TEXT unit=TEXT qty=Q p1=CENTS ... p6=CENTS [discount] [voucher] [agency] "
                "[deliverynote]");
    }
    return m_session.BookSpecialItem(input, m_session.Sale().QuantityText());
}

Status CommandInterpreter::Report(const std::vector<std::string>& w)
{
    const char* usage = "report daily|daily-unsigned|months|span YYYYMM YYYYMM";
    if (w.size() < 2)
        return Usage(usage);
    // Stays empty until a branch has run a report; the other branches return. Below, *report is
    // therefore valid and gives the Result, and **report gives its outcome.
    std::optional<Result<ReportOutcome>> report;
    if (w[1] == "daily" && w.size() == 2) {
        report = m_session.ReportDaily(true);
    } else if (w[1] == "daily-unsigned" && w.size() == 2) {
        report = m_session.ReportDaily(false);
    } else if (w[1] == "span" && w.size() == 4 && w[2].size() == 6 && w[3].size() == 6 &&
               WholeNumber(w[2]).has_value() && WholeNumber(w[3]).has_value()) {
        report = m_session.ReportSpan(w[2], w[3]);
    } else if (w[1] == "months" && w.size() == 2) {
        // Prints its entries and returns at once, as no report was made whose receipt could be
        // printed.
        const auto months = m_session.BookedMonths();
        if (!months)
            return Status::Failure("The module gave no booked months.");
        for (const auto& entry : months->entries)
            m_out << entry << '\n';
        return {};
    } else {
        return Usage(usage);
    }
    if (!*report)
        return Status::FromResult(*report);
    if (**report != ReportOutcome::Done)
        return Status::Failure("The module refused the report.");
    PrintReceipt();
    return {};
}

Status CommandInterpreter::Mass(const std::vector<std::string>& w)
{
    const char* usage = "mass N [MAXLINES] [MAXQTY] [CANCELRATE]";
    if (w.size() < 2 || w.size() > 5)
        return Usage(usage);
    // Defaults in the order of the arguments. The first is always overwritten, since the command
    // requires N; "mass 20 10" gives 20, 10, 5, 300. The limit of five words keeps the index below
    // within the array.
    int values[4] = {1000, 100, 5, 300};
    for (std::size_t i = 1; i < w.size(); ++i) {
        const auto value = WholeNumber(w[i]);
        if (!value || *value < 0)
            return Usage(usage);
        values[i - 1] = *value;
    }
    MassOptions options;
    options.transactions = values[0];
    options.maxLines = values[1];
    options.maxQuantity = values[2];
    options.cancelRate = values[3];
    options.stopRequested = m_stopRequested;
    const auto made = m_session.RunMass(options);
    if (!made)
        return Status::FromResult(made);
    // Ctrl-C ends the run after the sale in hand; the script ends there too.
    if (*made < options.transactions)
        m_notices << "kasse-cli: mass stopped after " << *made << " of " << options.transactions
                  << " sales\n";
    return {};
}

Status CommandInterpreter::CashOut()
{
    auto result = m_session.CashOut();
    if (!result)
        return Status::FromResult(result);
    // Looked at before the signing outcome: a sale missing from the journal fails the command even
    // if the module signed it, and a script stops there.
    if (!result->journalError.empty())
        return JournalFailure(result->journalError);
    // Not a failed command: the sale is closed and journalled, only without a valid signature.
    if (result->outcome == SigningOutcome::Failed)
        m_notices << "kasse-cli: the module did not sign this sale; it is closed as failed and journalled "
                     "without a signature."
                  << (result->signingFailure.empty() ? "" : " (" + Cp1252ToUtf8(result->signingFailure) + ")")
                  << '\n';
    else if (result->outcome == SigningOutcome::VerifyFailed)
        m_notices << "kasse-cli: the module signed this sale, but its check of the signature failed.\n";
    return {};
}

void CommandInterpreter::PrintReceipt()
{
    for (const auto& line : m_session.Sale().ReceiptLines())
        m_out << Cp1252ToUtf8(line) << '\n';
}

} // namespace kasse
