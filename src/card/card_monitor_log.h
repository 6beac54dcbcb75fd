#pragma once

// The card monitor's log: one coloured line per command, response and card event.
// The window only shows it; lines are kept here while logging is on.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace kasse {

enum class CardMonColour : std::uint8_t
{
    Default, // the text's own colour ("Card,APDU" lines)
    Blue,    // titles of operations
    Maroon,  // card events and reader information
    Red,     // reader and connection errors
    Black,   // "Result;   " lines
};

struct CardMonEntry
{
    std::string text; // Windows-1252
    CardMonColour colour = CardMonColour::Default;
};

class CardMonitorLog
{
public:
    static constexpr std::size_t kTrimAbove = 32000; // characters
    static constexpr std::size_t kTrimLines = 11;

    // Told after every change: a line added (and perhaps lines trimmed first), or a clear.
    using Observer = std::function<void(const CardMonEntry* added, std::size_t trimmedLines)>;

    CardMonitorLog() = default;
    CardMonitorLog(const CardMonitorLog&) = delete;
    CardMonitorLog& operator=(const CardMonitorLog&) = delete;

    bool Logging() const { return m_logging; }
    void SetLogging(bool logging) { m_logging = logging; }

    void CardMonLine(std::string_view text, CardMonColour colour);
    void CardMonPlainLine(std::string_view text) { CardMonLine(text, CardMonColour::Default); }
    void Clear();

    const std::deque<CardMonEntry>& Entries() const { return m_entries; }
    // Characters as the monitor counts them: line texts plus a line break between lines.
    std::size_t CharacterCount() const { return m_characters; }
    std::string Text() const;
    void SetObserver(Observer observer) { m_observer = std::move(observer); }

private:
    std::deque<CardMonEntry> m_entries;
    std::size_t m_characters = 0;
    bool m_logging = false;
    Observer m_observer;
};

} // namespace kasse
