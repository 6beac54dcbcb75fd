#pragma once

// A small JSON writer for the verifier's and the archive's results: objects, arrays,
// strings, numbers and booleans, commas placed by the writer. Strings must be UTF-8;
// FromJournalText and FromFileName below turn the journal's Windows-1252 bytes (or a file
// name that is no UTF-8) into it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kasse {

class JsonWriter
{
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view key);
    JsonWriter& String(std::string_view utf8);
    JsonWriter& Number(std::int64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    const std::string& Text() const { return m_out; }

private:
    void BeforeValue();

    std::string m_out;
    std::vector<bool> m_first; // per open object or array: nothing written in it yet
    bool m_afterKey = false;
};

// Quotes and escapes a UTF-8 text: control characters (C1 too) as \u00XX, a byte that
// starts no character as \ufffd, so that the result is always valid JSON.
std::string JsonString(std::string_view utf8);
// Journal text (Windows-1252) as UTF-8.
std::string FromJournalText(std::string_view cp1252);
// A file name as UTF-8: as it is when it is UTF-8, else read as Windows-1252.
std::string FromFileName(std::string_view name);

} // namespace kasse
