/*
 * Builds the zemParams block, with its texts escaped, and hands it piece by piece to the journal
 * for both files.
 */
#include "module_parameters.h"

#include "core/journal_text.h"

namespace kasse {

namespace {

std::string Element(std::string_view name, std::string_view text)
{
    std::string out;
    // The 5 counts the signs of both tags, "<", ">", "</" and ">". Escaping may lengthen the text,
    // and the string then grows by itself.
    out.reserve(2 * name.size() + text.size() + 5);
    out += '<';
    out += name;
    out += '>';
    out += XmlEscape(text);
    out += "</";
    out += name;
    out += '>';
    return out;
}

} // namespace

Status WriteModuleParameters(JournalSink& journal, const ModuleParameters& parameters)
{
    const std::string texts[] = {
        "<zemParams>",
        Element("zemVersion", parameters.zemVersion),
        Element("tpId", parameters.tpId),
        Element("tpIdNo", parameters.tpIdNo),
        "<itemProfile>1</itemProfile>",
        "<certificate>" + XmlEscape(parameters.certificateText) + "</certificate></zemParams>",
    };
    // Stops at the first piece refused and returns that failure.
    for (const std::string& text : texts) {
        if (Status status = journal.JournalWrite(kJournalBoth, text); !status)
            return status;
    }
    return {};
}

} // namespace kasse
