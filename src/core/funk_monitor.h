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
// log is never copied or redrawn whole on each line.
class FunkMonLog final : public FunkMonSink
{
public:
    using Observer = std::function<void(std::string_view appended)>;

    FunkMonLog() = default;

    void FunkMonLine(std::string_view text) override;
    void FunkMonAppend(std::string_view text) override;

    const std::string& Text() const { return m_text; }
    void Clear();
    // Called with each added piece, line breaks included; Clear calls it with nothing
    // after the log became empty.
    void SetObserver(Observer observer) { m_observer = std::move(observer); }

private:
    void Add(std::string_view piece);

    std::string m_text;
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
