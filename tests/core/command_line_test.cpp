// GNU forms of long options for the programs' own loops: --name=value split, "--" ending
// the options, values left as they stand.

#include "core/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kasse {
namespace {

// Holds copies of the outcome, so it stays valid after the argument array in ParseOf is gone. On
// refusal only the error is filled.
struct Parsed
{
    bool ok = false;
    std::string error;
    std::vector<std::string> options;
    std::vector<std::string> operands;
};

Parsed ParseOf(std::vector<std::string> words)
{
    // The program name goes in before any pointer is taken, because inserting moves the strings
    // and would leave earlier pointers stale.
    words.insert(words.begin(), "prog");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // The list names the options that take a value. Other options count as switches.
    const auto gnu =
        GnuArguments::Parse(static_cast<int>(words.size()), argv.data(), {"--data-dir", "--seed"});
    Parsed p;
    p.ok = gnu.ok();
    if (!gnu)
        return Parsed{false, gnu.error(), {}, {}};
    for (int i = 1; i < gnu->Argc(); ++i)
        p.options.emplace_back(gnu->Argv()[i]);
    // Splitting can make the array longer than the input, and it must still end with a null
    // pointer as argv does.
    EXPECT_EQ(gnu->Argv()[gnu->Argc()], nullptr);
    EXPECT_STREQ(gnu->Argv()[0], "prog");
    p.operands = gnu->Operands();
    return p;
}

TEST(GnuArguments, SplitsValuesEndsAtTheMarkAndRefusesValuesOfSwitches)
{
    using V = std::vector<std::string>;
    // Only the first equals sign splits, so --seed=1=2 yields 1=2. A word after a value option is
    // taken whole, even if it looks like an option. A missing value is no error here.
    const struct
    {
        V words;
        V options;
        V operands;
    } cases[] = {
        {{"--data-dir=/tmp/a b", "--no-pcsc"}, {"--data-dir", "/tmp/a b", "--no-pcsc"}, {}},
        {{"--data-dir", "--odd=name"}, {"--data-dir", "--odd=name"}, {}},
        {{"--data-dir="}, {"--data-dir", ""}, {}},
        {{"--seed=1=2"}, {"--seed", "1=2"}, {}},
        {{"--no-pcsc", "--", "--data-dir=x", "--"}, {"--no-pcsc"}, {"--data-dir=x", "--"}},
        {{"url", "https://h/v?t1=AB=="}, {"url", "https://h/v?t1=AB=="}, {}},
        {{"--data-dir"}, {"--data-dir"}, {}},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        const Parsed p = ParseOf(c.words);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options, c.options) << ::testing::PrintToString(c.words);
        EXPECT_EQ(p.operands, c.operands) << ::testing::PrintToString(c.words);
    }
    const Parsed refused = ParseOf({"--no-pcsc=1"});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "option '--no-pcsc' takes no value");
}

} // namespace
} // namespace kasse
