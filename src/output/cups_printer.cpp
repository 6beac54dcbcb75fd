/*
 * Prints bytes on a named CUPS queue as one raw job. PrintRaw looks the queue up, then creates the
 * job, opens its single document, writes the data and finishes it, in that order, because each
 * request builds on the one before. A failed step ends the call with a Status that carries the
 * CUPS error text.
 */
#include "cups_printer.h"

#include <cups/cups.h>

namespace kasse {

namespace {

std::string LastError()
{
    const char* text = cupsLastErrorString();
    return text && *text ? text : "unknown error";
}

Status JobFailure(const std::string& queue, const std::string& why)
{
    return Status::Failure("Printing on \"" + queue + "\" failed: " + why);
}

bool QueueExists(const std::string& queue)
{
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // The found entry points into the dests array, so it is reduced to a bool before the array is
    // freed.
    const bool found = cupsGetDest(queue.c_str(), nullptr, count, dests) != nullptr;
    cupsFreeDests(count, dests);
    return found;
}

class CupsPrinter final : public RawPrinter
{
public:
    Status PrintRaw(const std::string& queue, const std::string& documentName, const Bytes& data) override
    {
        // An empty name is refused without asking the server.
        if (queue.empty() || !QueueExists(queue))
            return Status::Failure(PrinterOpenFailure(queue));

        const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), documentName.c_str(), 0, nullptr);
        if (job == 0)
            return JobFailure(queue, LastError());
        // One document of raw data, which the server passes on to the printer as it stands.
        if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job, documentName.c_str(), CUPS_FORMAT_RAW,
                              1) != HTTP_STATUS_CONTINUE) {
            // Copied before the cancel, whose own outcome would replace the last error.
            const std::string why = LastError();
            cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
            return JobFailure(queue, why);
        }
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, reinterpret_cast<const char*>(data.data()),
                                 data.size()) != HTTP_STATUS_CONTINUE) {
            // The document is left unfinished, so the server never gets half a receipt; the
            // cancel goes out on a fresh request.
            const std::string why = LastError();
            cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
            return JobFailure(queue, why);
        }
        // IPP success codes run up to this one, so a job accepted with, say, ignored attributes
        // still counts as success.
        if (cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE)
            return JobFailure(queue, LastError());
        return {};
    }
};

} // namespace

std::unique_ptr<RawPrinter> MakeCupsPrinter()
{
    return std::make_unique<CupsPrinter>();
}

std::string PrinterOpenFailure(const std::string& queue)
{
    return "kann Drucker mit Namen \"" + queue + "\" nicht öffnen";
}

} // namespace kasse
