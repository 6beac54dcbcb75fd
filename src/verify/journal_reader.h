#pragma once

// A reader of the register's own journal files, not a general XML parser: elements
// without attributes, text with the five predefined entities, character references and
// CDATA sections; comments, processing instructions and blanks are passed over wherever
// they stand between or inside elements, as an annotated or re-saved journal has them
// (a document type declaration is refused: the journal defines no entities). It reads the file as a stream
// and hands out one complete record at a time, so a journal of any length needs one record and one piece of
// the file in memory. A file that ends inside a record or without its closing tag (the register stopped) is
// read up to its last complete record and ends as not closed; anything else that does not fit ends the file
// as broken, after the records before it.

#include "core/result.h"
#include "text_window.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kasse {

struct XmlElement
{
    std::string name;
    std::string text; // entities resolved; bytes as written (Windows-1252)
    std::vector<XmlElement> children;
    std::size_t offset = 0; // of "<" in the file

    const XmlElement* Child(std::string_view childName) const;
    // The text of the first child so named; none when there is no such child.
    std::optional<std::string> ChildText(std::string_view childName) const;
};

// The zemParams block; absent fields stay empty.
struct JournalParams
{
    bool present = false;
    std::string zemVersion;
    std::string tpId;
    std::string tpIdNo;
    std::string itemProfile;
    std::string certificate; // Base64

    bool operator==(const JournalParams&) const = default;
};

enum class JournalEnd
{
    Closed,
    NotClosed,
    Broken,
};

class JournalReader
{
public:
    static constexpr std::uint64_t kDefaultMaxBytes = 256ull << 20;

    // Fails when the file cannot be read or is larger than maxBytes. `piece`: how much
    // of the file is read at a time.
    static Result<JournalReader> Open(const std::filesystem::path& path,
                                      std::uint64_t maxBytes = kDefaultMaxBytes,
                                      std::size_t piece = TextWindow::kDefaultPiece);
    static JournalReader FromText(std::string text, std::size_t piece = TextWindow::kDefaultPiece);

    const JournalParams& Params() const { return m_params; }
    // The next complete record; none once the records end (see End()).
    std::optional<XmlElement> Next();
    // The record Next() will give, left in place.
    const XmlElement* Peek();

    // Meaningful once Next() gave none.
    JournalEnd End() const { return m_endState; }
    // Why the file is broken, or what was left off at a not-closed end.
    const std::string& Problem() const { return m_problem; }
    std::size_t ProblemOffset() const { return m_problemOffset; }
    std::size_t DroppedBytes() const { return m_dropped; }

private:
    explicit JournalReader(TextWindow text);
    void ReadHead();
    void Stop(JournalEnd end, std::string problem, std::size_t offset);

    TextWindow m_text; // trailing NUL bytes (a tail lost in a crash) are not read
    std::size_t m_pos = 0;
    bool m_done = false;
    JournalEnd m_endState = JournalEnd::NotClosed;
    std::string m_problem;
    std::size_t m_problemOffset = 0;
    std::size_t m_dropped = 0;
    JournalParams m_params;
    std::optional<XmlElement> m_pending; // a record met while reading the head
};

// The zemParams of a journal file, from its first 64 KiB; none when it has none.
std::optional<JournalParams> ReadJournalParams(const std::filesystem::path& path);

} // namespace kasse
