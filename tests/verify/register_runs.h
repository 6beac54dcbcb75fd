#pragma once

// Journals and receipt URLs made by the register itself for the verifier's tests: a
// script of kasse-cli commands run in-process against the built-in module of a data
// folder. The same folder run again continues the same module in a new journal pair.

#include "core/bytes.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kasse::test {

struct RegisterRun
{
    std::filesystem::path journalFolder;
    std::vector<std::string> urls; // printed by the script's "url" commands
    std::string out;               // all the script printed
    std::filesystem::path s;       // the pair this run wrote
    std::filesystem::path l;
};

// Fails the calling test on any refused command. A data folder without a module gets
// the module KASSESIM 1001 (MakeModule), as `zem-card init --tp-id-no 1001` makes it.
RegisterRun RunRegister(const std::filesystem::path& dataFolder, const std::string& script);

// A module of the given number in the data folder's place for the built-in module, waiting
// for the transport PIN of the shipped settings (123456); nothing when one is there.
void MakeModule(const std::filesystem::path& dataFolder, std::uint32_t tpIdNo = 1001);

std::string ReadText(const std::filesystem::path& path);
void WriteText(const std::filesystem::path& path, const std::string& text);

// [begin, end) of the n-th (1-based) element `name` in the text, or {npos, npos}.
std::pair<std::size_t, std::size_t> ElementSpan(const std::string& text, const std::string& name, int n);
// The text of the first `inner` element inside the n-th `record`.
std::string InnerText(const std::string& text, const std::string& record, int n, const std::string& inner);
void ReplaceInnerText(std::string& text, const std::string& record, int n, const std::string& inner,
                      const std::string& value);

// Drops the n-th (1-based) record, sale or report, from both files of a pair, as a register
// that hides it, or one killed after the module signed it, leaves them.
void DropRecord(const std::filesystem::path& s, const std::filesystem::path& l, int n);
// Takes the closing tags off both files, as a register that stopped leaves them.
void LeaveOpen(const std::filesystem::path& s, const std::filesystem::path& l);

// Standard or URL-safe Base64.
Bytes Base64Bytes(const std::string& text);
// Moves the day of the date element (CD 04 yyyy mm dd at the start) by one, staying
// a real calendar day.
void ChangeDay(Bytes& requestOrPayload);
// Offset of the first value byte of the first turnover (D8) in a request or payload.
std::size_t FirstTurnoverByte(const Bytes& request);

} // namespace kasse::test
