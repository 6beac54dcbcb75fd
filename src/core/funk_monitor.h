#pragma once

// The function monitor: the log in which every encoder writes what it puts into a record.

#include <functional>
#include <string>
#include <string_view>

namespace kasse {

class FunkMonSink
{
public:
    virtual ~FunkMonSink() = default;
    // Starts a new line (no break before the first line of an empty log).
    virtual void FunkMonLine(std::string_view text) = 0;
    // Continues the last line.
    virtual void FunkMonAppend(std::string_view text) = 0;
};

// Append-only store of the log. Viewers are told only what was added, so a long
// log is never copied or redrawn whole on each line. It keeps the recent part of its
// history: beyond kKeepBytes * 2 the oldest lines go, down to about kKeepBytes, so a
// register that sells for days does not grow with every sale.
class FunkMonLog final : public FunkMonSink
{
public:
    using Observer = std::function<void(std::string_view appended)>;
    static constexpr std::size_t kKeepBytes = 1 << 20;

    FunkMonLog() = default;

    void FunkMonLine(std::string_view text) override;
    void FunkMonAppend(std::string_view text) override;

    // The recent part of the log, starting at a line.
    const std::string& Text() const { return m_text; }
    // Bytes of older lines no longer kept.
    std::size_t DroppedBytes() const { return m_dropped; }
    void Clear();
    // Called with each added piece, line breaks included; Clear calls it with nothing
    // after the log became empty.
    void SetObserver(Observer observer) { m_observer = std::move(observer); }

private:
    void Add(std::string_view piece);

    std::string m_text;
    std::size_t m_dropped = 0;
    Observer m_observer;
};

// Swallows everything; for callers that keep no log.
class NullFunkMon final : public FunkMonSink
{
public:
    void FunkMonLine(std::string_view) override {}
    void FunkMonAppend(std::string_view) override {}
};

} // namespace kasse
