#pragma once

// Handing the register's closed journal pairs in to an archive (kasse-verify serve
// --archive): each pair as one POST of its S and L files to URL/api/hand-in, the token
// as Bearer. Plain HTTP only, for an archive on this machine or the local network (or
// behind a TLS proxy there). POSIX sockets only in hand_in_client.cpp.

#include "core/result.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kasse {

struct HandInAnswer
{
    int status = 0;
    std::string body; // as the archive sent it (JSON)
};

struct JournalPairFiles
{
    std::string name; // yymmddXMLExpBakNN
    std::filesystem::path s;
    std::filesystem::path l;
};

// The pairs of a journal folder, oldest first; a file without its partner goes alone.
std::vector<JournalPairFiles> JournalPairsIn(const std::filesystem::path& folder);

// Fails when the URL is no http://HOST[:PORT][/PATH], a file cannot be read, or the
// archive cannot be reached or does not answer within the timeout. Any HTTP answer is a
// result.
Result<HandInAnswer> HandInPair(const std::string& archiveUrl, const std::string& token,
                                const JournalPairFiles& pair,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The "message" of the archive's JSON answer, else the status.
std::string HandInSummary(const HandInAnswer& answer);

} // namespace kasse
