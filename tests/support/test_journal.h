#pragma once

// Test helpers shared by the securing, report and command-line tests: a journal kept in
// memory and Base64 decoding for checking what was written.

#include "core/bytes.h"
#include "journal/record_journal.h"

#include <string>

namespace kasse::test {

// Records reach `s` and `l` only when committed, as on disk.
class MemoryRecordJournal final : public RecordJournal
{
public:
    Status Open() override { return failOpen ? Status::Failure("no room on the disk") : Status(); }
    Status JournalWrite(int files, std::string_view text) override
    {
        if (failWrite)
            return Status::Failure("the journal refused the write");
        if (files & kJournalS)
            pendingS += text;
        if (files & kJournalL)
            pendingL += text;
        return {};
    }
    Status ReserveRecord(std::size_t) override
    {
        return failReserve ? Status::Failure("no room for the record in the journal") : Status();
    }
    Status CommitRecord() override
    {
        if (failCommit) {
            DiscardRecord();
            return Status::Failure("the journal could not be flushed");
        }
        s += pendingS;
        l += pendingL;
        DiscardRecord();
        ++records;
        return {};
    }
    void DiscardRecord() override
    {
        pendingS.clear();
        pendingL.clear();
    }
    Status JournalClose() override { return {}; }

    bool failOpen = false;
    bool failReserve = false;
    bool failWrite = false;
    bool failCommit = false;
    int records = 0;
    std::string s, l, pendingS, pendingL;
};

// Standard or URL-safe Base64; stops at padding or anything else.
inline Bytes Base64Decode(std::string_view text)
{
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        c = c == '-' ? '+' : c == '_' ? '/' : c;
        const auto pos = kAlphabet.find(c);
        if (pos == std::string::npos)
            break;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// The text between the first `open` at or after `from` and the next `close`.
inline std::string Between(const std::string& text, const std::string& open, const std::string& close,
                           std::size_t from = 0)
{
    const auto start = text.find(open, from);
    if (start == std::string::npos)
        return {};
    const auto end = text.find(close, start + open.size());
    return end == std::string::npos ? std::string()
                                    : text.substr(start + open.size(), end - start - open.size());
}

} // namespace kasse::test
