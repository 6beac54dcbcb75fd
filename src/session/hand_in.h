#pragma once

// Handing the register's closed journal pairs in to an archive (kasse-verify serve
// --archive): each pair as one POST of its S and L files to URL/api/hand-in, the token
// as Bearer, over HTTPS (the system's certificate authorities, or the CA file of the
// settings; certificate and host name checked) or plain HTTP. Only the archive's own
// answer counts: a JSON object with its verdict and message, read up to a bound and
// within a time. libcurl only in hand_in_client.cpp.

#include "core/result.h"
#include "settings.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

// Where to hand in: the archive's base address (http:// or https://) and, for HTTPS, a
// PEM file of certificate authorities to trust instead of the system's.
struct ArchiveTarget
{
    std::string url;
    std::string caFile;
};

struct HandInLimits
{
    std::chrono::milliseconds connect{10000};
    // For the whole exchange: the upload, the archive's checks, its answer.
    std::chrono::milliseconds exchange{120000};
    // The archive's answers are a few kB; more is no archive's answer.
    std::size_t answerBytes = 1u << 20;
    std::size_t headerBytes = 64u * 1024;
};

// The archive's answer, read from its JSON.
struct HandInAnswer
{
    int status = 0;
    std::string verdict; // "stored", "known", "refused", ...
    std::string message; // UTF-8, as the archive wrote it
    std::optional<bool> passed;
};

struct JournalPairFiles
{
    std::string name; // yymmddXMLExpBakNN
    std::filesystem::path s;
    std::filesystem::path l;
};

// The pairs of a journal folder, oldest first; a file without its partner goes alone.
std::vector<JournalPairFiles> JournalPairsIn(const std::filesystem::path& folder);

// Fails when the URL is no http(s)://HOST[:PORT][/PATH], a file cannot be read, the
// archive cannot be reached, its certificate is not trusted, it takes too long, or its
// answer is none of the archive's (any status with a JSON object holding "verdict" and
// "message"). A refusal by the archive (401, 400, ...) is an answer.
Result<HandInAnswer> HandInPair(const ArchiveTarget& target, const std::string& token,
                                const JournalPairFiles& pair, const HandInLimits& limits = {});

// The answer's body as the archive writes it; fails on anything else.
Result<HandInAnswer> ReadHandInAnswer(int status, const std::string& contentType, const std::string& body);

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
[[nodiscard]] HandInReport HandInJournalFolder(const ArchiveTarget& target, const std::string& token,
                                               const std::filesystem::path& folder, const std::string& openS);

// "200: stored 1 journal pair (14 records)", the archive's words with every control
// character shown as \u00XX, so that nothing it sends acts on the terminal.
std::string HandInSummary(const HandInAnswer& answer);

// Outside text for the terminal: UTF-8 kept, control characters (C0, DEL, C1) as \u00XX,
// bytes that start no character as \xNN.
std::string EscapedOutsideText(std::string_view text);

} // namespace kasse
