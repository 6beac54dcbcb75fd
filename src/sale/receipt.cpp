/*
 * Keeps the receipt's text lines and, beside the first kLineTableSize of them, the record booked
 * on each. The table has a fixed size and owns its records, so a pointer to one holds until
 * Restart or DropLastLines clears its entry.
 */
#include "receipt.h"

#include <algorithm>

namespace kasse {

Rgb ToRgb(MemoColour colour)
{
    // Red is the low byte: 13893374 gives red 254, green 254, blue 211.
    const auto value = static_cast<std::uint32_t>(colour);
    return {static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
            static_cast<int>((value >> 16) & 0xFF)};
}

Receipt::Receipt() : m_lines{std::string(14, ' ') + "DIRu'z-AZEZ-EZAVA"}, m_objects(kLineTableSize) {}

void Receipt::Restart(Cp1252 firstLine)
{
    // Records stand only beside lines, so the table past the last line is empty already.
    const std::size_t used = std::min(m_lines.size(), kLineTableSize);
    for (std::size_t i = 0; i < used; ++i)
        m_objects[i] = std::monostate{};
    m_lines.clear();
    m_lines.push_back(std::move(firstLine));
}

void Receipt::AppendLine(Cp1252 line)
{
    m_lines.push_back(std::move(line));
}

void Receipt::AppendLine(Cp1252 line, LineObject object)
{
    const std::size_t index = m_lines.size();
    m_lines.push_back(std::move(line));
    // Past the table the line still appears, but its record is destroyed with the parameter, so
    // callers check the room first.
    if (index < kLineTableSize)
        m_objects[index] = std::move(object);
}

void Receipt::DropLastLines(std::size_t count)
{
    for (; count > 0 && !m_lines.empty(); --count) {
        const std::size_t index = m_lines.size() - 1;
        if (index < kLineTableSize)
            m_objects[index] = std::monostate{};
        m_lines.pop_back();
    }
}

const Receipt::LineObject& Receipt::ObjectAt(std::size_t line) const
{
    static const LineObject kNothing;
    return line < kLineTableSize ? m_objects[line] : kNothing;
}

} // namespace kasse
