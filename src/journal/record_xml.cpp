#include "record_xml.h"

#include "core/journal_text.h"

namespace kasse {

void AppendRecordXml(std::string& out, std::span<const RecordField> fields)
{
    for (const RecordField& field : fields) {
        if (field.xmlName.empty())
            continue;
        switch (field.xmlForm) {
        case XmlForm::Empty:
            out += "<" + field.xmlName + "/>";
            continue;
        case XmlForm::EmptySpaced:
            out += "<" + field.xmlName + " />";
            continue;
        case XmlForm::Text:
            break;
        }
        out += "<" + field.xmlName + ">";
        if (field.constructed)
            AppendRecordXml(out, field.inner);
        else
            out += XmlEscape(field.text);
        out += "</" + field.xmlName + ">";
    }
}

std::string RecordXml(std::span<const RecordField> fields)
{
    std::string out;
    AppendRecordXml(out, fields);
    return out;
}

} // namespace kasse
