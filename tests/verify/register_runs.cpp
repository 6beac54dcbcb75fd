/*
 * Produces journals for the verify tests by running a register session over a script, and then
 * alters the written files as a test needs. RunRegister makes a module if the folder has none,
 * feeds the script to the interpreter line by line and closes the session before it returns the
 * output and the two journal paths. The editing functions search for plain tags instead of
 * parsing, and rewrite a file whole, so they belong after the run. Nothing is signed again after
 * an edit.
 */
#include "register_runs.h"

#include "cli/command_interpreter.h"
#include "core/base_codec.h"
#include "module/zem_module.h"
#include "session/data_folder.h"
#include "session/register_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

namespace kasse::test {

namespace fs = std::filesystem;

// Keeps a module that is already there. A test can thus make one with its own number first, and
// RunRegister, which calls this each time, goes on with it over several runs.
void MakeModule(const fs::path& dataFolder, std::uint32_t tpIdNo)
{
    const fs::path state = DataFolder{dataFolder}.ModuleState();
    if (fs::exists(state))
        return;
    fs::create_directories(state.parent_path());
    ModuleCreateOptions create;
    create.tpIdNo = tpIdNo;
    const auto module = ZemModule::Create(state.string(), create);
    ASSERT_TRUE(module) << module.error();
}

// Failures are added without ending the test, because gtest's fatal assertions need a function
// that returns void. If the session does not open or start, the run comes back with only its
// journal folder set; a failed command skips the rest of the script but still closes the session.
RegisterRun RunRegister(const fs::path& dataFolder, const std::string& script)
{
    MakeModule(dataFolder);
    RegisterRun run;
    run.journalFolder = dataFolder / "Journal";
    SessionOptions options;
    options.data.root = dataFolder;
    options.usePcsc = false;
    options.notice = [](const std::string&) {};
    auto session = RegisterSession::Open(options);
    if (!session) {
        ADD_FAILURE() << session.error();
        return run;
    }
    if (const Status started = (*session)->Start(); !started) {
        ADD_FAILURE() << started.error();
        return run;
    }
    std::ostringstream out;
    std::ostringstream notices;
    CommandInterpreter interpreter(**session, out, notices);
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
        // The output of all commands gathers in one stream, so its size before the command marks
        // where this command's own text begins.
        const std::size_t before = out.str().size();
        if (const Status ran = interpreter.Run(line); !ran) {
            ADD_FAILURE() << line << ": " << ran.error();
            break;
        }
        if (line == "url") {
            std::string url = out.str().substr(before);
            while (!url.empty() && (url.back() == '\n' || url.back() == '\r'))
                url.pop_back();
            run.urls.push_back(url);
        }
    }
    run.out = out.str();
    run.s = (*session)->Journal().SPath();
    run.l = (*session)->Journal().LPath();
    if (const Status closed = (*session)->Close(); !closed)
        ADD_FAILURE() << closed.error();
    return run;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Gives the n-th element, counted from 1, as its first byte and the byte after its closing tag, or
// npos twice. In "<a>1</a><a>2</a>" the second is {8, 16}. The first closing tag found ends it, so
// elements of the same name must not be nested.
std::pair<std::size_t, std::size_t> ElementSpan(const std::string& text, const std::string& name, int n)
{
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = text.find(open, i == 0 ? 0 : at + 1);
        if (at == std::string::npos)
            return {std::string::npos, std::string::npos};
    }
    const std::size_t end = text.find(close, at);
    if (end == std::string::npos)
        return {std::string::npos, std::string::npos};
    return {at, end + close.size()};
}

std::string InnerText(const std::string& text, const std::string& record, int n, const std::string& inner)
{
    const auto [begin, end] = ElementSpan(text, record, n);
    if (begin == std::string::npos)
        return {};
    const std::string open = "<" + inner + ">";
    const std::size_t at = text.find(open, begin);
    const std::size_t close = text.find("</" + inner + ">", at);
    // A tag found past the record's end belongs to a later record and counts as missing. The
    // caller gets the same empty text for a missing element as for an empty one.
    if (at == std::string::npos || close > end)
        return {};
    return text.substr(at + open.size(), close - at - open.size());
}

void ReplaceInnerText(std::string& text, const std::string& record, int n, const std::string& inner,
                      const std::string& value)
{
    const auto [begin, end] = ElementSpan(text, record, n);
    ASSERT_NE(begin, std::string::npos) << record << " " << n;
    const std::string open = "<" + inner + ">";
    const std::size_t at = text.find(open, begin);
    const std::size_t close = text.find("</" + inner + ">", at);
    // npos is the largest value, so this comparison also fails when there is no closing tag.
    ASSERT_TRUE(at != std::string::npos && close < end) << inner << " in " << record << " " << n;
    text.replace(at + open.size(), close - at - open.size(), value);
}

// Removes the n-th record from both files, counting sales and reports together so that the two
// stay in step. Later records move up: to drop the fourth and fifth, drop 5 first.
void DropRecord(const fs::path& s, const fs::path& l, int n)
{
    for (const auto& [file, sale, report] : {std::tuple{s, "<transactionEncoded>", "<reportEncoded>"},
                                             std::tuple{l, "<transaction>", "<report>"}}) {
        std::string text = ReadText(file);
        std::size_t at = std::string::npos;
        std::string name;
        for (std::size_t from = 0, seen = 0; seen < static_cast<std::size_t>(n); ++seen) {
            const std::size_t nextSale = text.find(sale, from);
            const std::size_t nextReport = text.find(report, from);
            // npos is the largest value, so the smaller one is the next record of either kind, and
            // npos only if neither is left.
            at = std::min(nextSale, nextReport);
            ASSERT_NE(at, std::string::npos) << file << " has no record " << n;
            name = at == nextSale ? sale : report;
            from = at + 1;
        }
        const std::string close = "</" + name.substr(1);
        const std::size_t end = text.find(close, at);
        ASSERT_NE(end, std::string::npos) << file;
        text.erase(at, end + close.size() - at);
        WriteText(file, text);
    }
}

void LeaveOpen(const fs::path& s, const fs::path& l)
{
    for (const fs::path& file : {s, l}) {
        std::string text = ReadText(file);
        const std::size_t at = text.rfind("</orkesa>");
        ASSERT_NE(at, std::string::npos) << file;
        text.erase(at);
        WriteText(file, text);
    }
}

Bytes Base64Bytes(const std::string& text)
{
    auto bytes = Base64DecodeStrict(text, Base64Alphabet::Either);
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    return bytes ? *bytes : Bytes{};
}

// The day is held as two decimal digits, one in each half of the byte: 0x15 becomes 0x14. The
// first of a month becomes the second, so the result is a day that every month has.
void ChangeDay(Bytes& request)
{
    ASSERT_GE(request.size(), 6u);
    ASSERT_EQ(request[0], 0xCD);
    const int day = (request[5] >> 4) * 10 + (request[5] & 0x0F);
    const int moved = day > 1 ? day - 1 : day + 1;
    request[5] = static_cast<std::uint8_t>((moved / 10) << 4 | (moved % 10));
}

// Steps over each element by its tag byte, length byte and content. At the container, 4 skips its
// own tag and length and those of its first element: with C1 01 05 before E1, the container is at
// 3 and the result is 7.
std::size_t FirstTurnoverByte(const Bytes& request)
{
    // Top-level elements up to the first VAT container; its first element is the turnover.
    std::size_t pos = 0;
    while (pos + 1 < request.size()) {
        if (request[pos] >= 0xE1 && request[pos] <= 0xE6)
            return pos + 4;
        pos += 2 + std::size_t{request[pos + 1]};
    }
    ADD_FAILURE() << "no VAT container";
    return 0;
}

} // namespace kasse::test
