#include "record_xml.h"

#include "core/journal_text.h"

namespace kasse {

void AppendRecordXml(std::string& out, std::span<const RecordField> fields)
{
    for (const RecordField& field : fields) {
        if (field.xmlName.empty())
            continue;
        out += '<';
        out += field.xmlName;
        switch (field.xmlForm) {
        case XmlForm::Empty:
            out += "/>";
            continue;
        case XmlForm::EmptySpaced:
            out += " />";
            continue;
        case XmlForm::Text:
            break;
        }
        out += '>';
        if (field.constructed)
            AppendRecordXml(out, field.inner);
        else
            AppendXmlEscaped(out, field.text);
        out += "</";
        out += field.xmlName;
        out += '>';
    }
}

std::string RecordXml(std::span<const RecordField> fields)
{
    std::string out;
    AppendRecordXml(out, fields);
    return out;
}

} // namespace kasse
