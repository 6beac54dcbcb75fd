#pragma once

// Handing the register's closed journal pairs in to an archive (kasse-verify serve
// --archive): each pair as one POST of its S and L files to URL/api/hand-in, the token
// as Bearer. Plain HTTP only, for an archive on this machine or the local network (or
// behind a TLS proxy there). POSIX sockets only in hand_in_client.cpp.

#include "core/result.h"
#include "settings.h"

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

// The hand-in token: KASSE_HAND_IN_TOKEN, else the first line of [Archive] TokenFile,
// else [Archive] Token. Fails when there is none or the file cannot be read.
Result<std::string> HandInToken(const Settings& settings);

struct HandInReport
{
    // One line per pair: "hand-in of NAME: 200: stored ..." or why not.
    std::vector<std::string> lines;
    // False when a pair was refused or the archive could not be reached.
    bool allStored = true;
};

// Every pair of the folder but the one named by `openS` (the pair still being written),
// each handed in.
[[nodiscard]] HandInReport HandInJournalFolder(const std::string& archiveUrl, const std::string& token,
                                               const std::filesystem::path& folder, const std::string& openS);

// The "message" of the archive's JSON answer, else the status.
std::string HandInSummary(const HandInAnswer& answer);

} // namespace kasse
