/*
 * Hands escaping to XmlEscape and decodes entity references in one pass from left to right,
 * copying the text between them in whole runs.
 */
#include "xml_text.h"

#include "core/xml_text.h"

#include <array>

namespace kasse {

Cp1252 EscapeText(std::string_view text)
{
    return XmlEscape(text);
}

void DecodeEntities(std::string_view text, Cp1252& out)
{
    // `text` must not view `out`, which is emptied before the text is read.
    out.clear();
    std::size_t amp = text.find('&');
    if (amp == std::string_view::npos) {
        out.assign(text);
        return;
    }
    struct Entity
    {
        std::string_view reference;
        char character;
    };
    static constexpr std::array<Entity, 5> kEntities{{
        {"&amp;", '&'},
        {"&lt;", '<'},
        {"&gt;", '>'},
        {"&quot;", '"'},
        {"&apos;", '\''},
    }};
    out.reserve(text.size());
    while (amp != std::string_view::npos) {
        out.append(text.substr(0, amp));
        text.remove_prefix(amp);
        bool decoded = false;
        for (const Entity& e : kEntities) {
            if (text.starts_with(e.reference)) {
                // Appended and not searched again, so "&amp;lt;" gives "&lt;" and not "<".
                out.push_back(e.character);
                text.remove_prefix(e.reference.size());
                decoded = true;
                break;
            }
        }
        if (!decoded) {
            // Taking the "&" off moves the search on; otherwise find would return it again without
            // end.
            out.push_back('&');
            text.remove_prefix(1);
        }
        amp = text.find('&');
    }
    out.append(text);
}

} // namespace kasse
