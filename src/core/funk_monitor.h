#pragma once

// The function monitor: the log in which every encoder writes what it puts into a record.

#include "result.h"
#include "unique_fd.h"

#include <filesystem>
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
// history in memory: beyond kKeepBytes * 2 the oldest lines go, down to about kKeepBytes,
// so a register that sells for days does not grow with every sale. With a spill file the
// lines that go are written there, and the whole log can still be read; without one (or
// once the disk refused them) they are dropped.
class FunkMonLog final : public FunkMonSink
{
public:
    using Observer = std::function<void(std::string_view appended)>;
    static constexpr std::size_t kKeepBytes = 1 << 20;

    FunkMonLog() = default;

    void FunkMonLine(std::string_view text) override;
    void FunkMonAppend(std::string_view text) override;

    // Takes the whole room the log keeps in memory at once (its pages are used as the log
    // fills them): a log that doubled its room as sales wrote it cost every sale copies
    // and fresh pages (bench/README.md). For the register's own log.
    void ReserveRoom();

    // From now on the older lines go to a file without a name in `folder`, which the
    // system removes with the process, whatever way it ends.
    [[nodiscard]] Status SpillTo(const std::filesystem::path& folder);
    // The whole log in order, the spilled lines first, in pieces of at most kReadPiece
    // bytes; `piece` returns false to stop. Fails when the spill file cannot be read.
    static constexpr std::size_t kReadPiece = 1 << 18;
    [[nodiscard]] Status ReadAll(const std::function<bool(std::string_view)>& piece) const;

    // The recent part of the log, starting at a line.
    const std::string& Text() const { return m_text; }
    // Bytes of older lines in the spill file.
    std::size_t SpilledBytes() const { return m_spilled; }
    // Bytes of older lines no longer kept anywhere.
    std::size_t DroppedBytes() const { return m_dropped; }
    void Clear();
    // Called with each added piece, line breaks included; Clear calls it with nothing
    // after the log became empty.
    void SetObserver(Observer observer) { m_observer = std::move(observer); }

private:
    void Add(std::string_view piece);
    // The first `bytes` of the kept text go to the spill file, or are dropped.
    void LetGo(std::size_t bytes);

    std::string m_text;
    UniqueFd m_spill;
    bool m_spilling = false;
    std::size_t m_spilled = 0;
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
