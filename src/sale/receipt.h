#pragma once

// The receipt text and its line table: which booked record stands on which line.

#include "core/bytes.h"
#include "prod.h"

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace kasse {

enum class MemoColour : std::uint32_t
{
    Normal = 13893374,            // light yellow
    SigningFailed = 3368703,      // orange-red
    SignatureVerified = 14152167, // pale green
};

// Platform colour value (blue in the high byte) as red, green, blue.
struct Rgb
{
    int red;
    int green;
    int blue;
};
Rgb ToRgb(MemoColour colour);

class Receipt
{
public:
    static constexpr std::size_t kLineTableSize = 2048;

    struct Continuation
    {
    };
    using LineObject = std::variant<std::monostate, Continuation, std::unique_ptr<TProd>>;

    Receipt();
    Receipt(const Receipt&) = delete;
    Receipt& operator=(const Receipt&) = delete;

    const std::vector<Cp1252>& Lines() const { return m_lines; }
    std::size_t LineCount() const { return m_lines.size(); }

    // Replaces the whole text by one line and releases every attached record.
    void Restart(Cp1252 firstLine);
    void AppendLine(Cp1252 line);
    // Appends a line and attaches a record (or the continuation marker) to it; the
    // caller has made sure the line fits the table.
    void AppendLine(Cp1252 line, LineObject object);

    // Removes the last `count` lines (all when there are fewer) and what was attached.
    void DropLastLines(std::size_t count);

    // Nothing for lines outside the table.
    const LineObject& ObjectAt(std::size_t line) const;
    bool FitsTable(std::size_t extraLines) const { return m_lines.size() + extraLines <= kLineTableSize; }

    MemoColour Colour() const { return m_colour; }
    void SetColour(MemoColour colour) { m_colour = colour; }

private:
    std::vector<Cp1252> m_lines;
    std::vector<LineObject> m_objects; // kLineTableSize entries
    MemoColour m_colour = MemoColour::Normal;
};

} // namespace kasse
