/*
 * Writes start.ini files into a temporary folder and checks what LoadSettings makes of them and
 * what SaveSettings leaves on disk. The load tests go from files with nothing usable in them to
 * single bad values: an unusable rate or operator name costs only its own setting, which keeps the
 * default, and adds one warning. The save tests read the result back and look at the file itself,
 * with hard links to tell a replaced file from an untouched one. Each test has a folder of its
 * own, so their order does not matter.
 */
#include "session/settings.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace kasse {
namespace {

using test::TempDir;

// Binary mode keeps line ends as they are, which the byte-for-byte comparisons need. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every platform and
// a failure can be repeated.
std::string Garbage(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Default-constructed and never changed; comparing with it lets a default change without edits to
// these checks.
const Settings kDefaults;

// Compares six settings, not the whole struct; a new setting is covered only once it is added
// here. The name tells which input failed.
void ExpectDefaults(const Settings& s, const std::string& name)
{
    EXPECT_EQ(s.language, kDefaults.language) << name;
    EXPECT_EQ(s.operator1, kDefaults.operator1) << name;
    EXPECT_EQ(s.rates, kDefaults.rates) << name;
    EXPECT_EQ(s.exclusive, kDefaults.exclusive) << name;
    EXPECT_EQ(s.verifyUrl, kDefaults.verifyUrl) << name;
    EXPECT_EQ(s.embeddedModule, kDefaults.embeddedModule) << name;
}

// Files that hold nothing usable: every setting keeps its default, and nothing fails.
TEST(LoadSettings, UnusableFilesGiveTheDefaults)
{
    TempDir dir;
    // The contents are std::string because some hold zero bytes, where a plain literal would end.
    // Keys before the first section, or after a heading without its closing bracket, belong to no
    // section and are ignored.
    const struct
    {
        const char* name;
        std::string bytes;
    } files[] = {
        {"empty", ""},
        {"only comments", "; nothing here\r\n# nor here\r\n"},
        {"no sections", "act=English\noperator=Anna\ncontainer1=2000\n"},
        {"unknown sections", "[Sprachen]\nact=English\n[Steuer]\ncontainer1=2000\n"},
        {"binary garbage", Garbage(64 * 1024, 1)},
        {"zero bytes", std::string(4096, '\0')},
        {"UTF-16 text", std::string("\xFF\xFE[\0L\0a\0n\0g\0u\0a\0g\0e\0s\0]\0\n\0a\0c\0t\0=\0E\0\n\0", 32)},
        {"unclosed section", "[Languages\nact=English\n"},
    };
    for (const auto& f : files) {
        // A new list for each file, so that a warning is charged to the file that caused it.
        std::vector<std::string> warnings;
        const auto settings = LoadSettings(dir.Write("start.ini", f.bytes), &warnings);
        ASSERT_TRUE(settings) << f.name << ": " << settings.error();
        ExpectDefaults(*settings, f.name);
        // front() is evaluated only when the check fails, which is when there is a warning to
        // show.
        EXPECT_TRUE(warnings.empty()) << f.name << ": " << warnings.front();
    }
    // Names are matched regardless of case, as Windows reads its INI files.
    const auto lower = LoadSettings(dir.Write("start.ini", "[tax]\nCONTAINER1=2000\n"));
    ASSERT_TRUE(lower);
    // The rates count from zero: container1 is rates[0].
    EXPECT_EQ(lower->rates[0], "2000");

    // An editor's UTF-8 mark in front of the first section does not hide it.
    const auto marked = LoadSettings(dir.Write("start.ini", "\xEF\xBB\xBF[Languages]\nact=English\n"));
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->language, "English");

    // A file that does not exist is no error either: loading succeeds with the defaults.
    const auto missing = LoadSettings(dir.Path() / "none.ini");
    ASSERT_TRUE(missing);
    ExpectDefaults(*missing, "missing file");
}

TEST(LoadSettings, UnusableRatesKeepTheirDefaultAndAreNamed)
{
    TempDir dir;
    // A rate is exactly four digits, so 0000 is a value and not an unset one. "-190", "19,0" and
    // "1 90" have the right length but a character that is no digit. The last literal is split
    // because \xB9900 would be read as one long hex escape.
    const struct
    {
        std::string value;
        bool used;
    } rates[] = {
        {"2000", true},
        {"0000", true},
        {"19", false},
        {"19000", false},
        {"-190", false},
        {"19,0", false},
        {"abcd", false},
        {"", false},
        {"1 90", false},
        {"\xB9"
         "900",
         false},
    };
    for (const auto& r : rates) {
        std::vector<std::string> warnings;
        // The rate under test stands before container1, so reading 1600 shows that a bad line does
        // not end the loading.
        const auto settings = LoadSettings(
            dir.Write("start.ini", "[Tax]\ncontainer3=" + r.value + "\ncontainer1=1600\n"), &warnings);
        ASSERT_TRUE(settings) << r.value;
        EXPECT_EQ(settings->rates[0], "1600") << "the other rates are read: " << r.value;
        EXPECT_EQ(settings->rates[2], r.used ? r.value : kDefaults.rates[2]) << r.value;
        // An empty value warns as well: the key is there, but what it holds is no rate.
        ASSERT_EQ(warnings.size(), r.used ? 0u : 1u) << r.value;
        if (!r.used) {
            EXPECT_NE(warnings[0].find("Tax/container3 '" + r.value + "'"), std::string::npos) << warnings[0];
        }
    }
}

// An operator name with a control character went raw into every sale's L record and
// made the journal ill-formed. It is refused as set: from the file with a warning (the
// default stays), and by SetOperatorName.
TEST(LoadSettings, OperatorNamesWithControlCharactersAreRefused)
{
    TempDir dir;
    std::vector<std::string> warnings;
    const auto settings = LoadSettings(
        dir.Write("start.ini", "[CFG]\noperator=Anna\x1B[31m\noperator2=Bernd\x7F\n"), &warnings);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->operator1, kDefaults.operator1);
    EXPECT_EQ(settings->operator2, kDefaults.operator2);
    // One warning for each refused name; the second is not swallowed by the first.
    ASSERT_EQ(warnings.size(), 2u);
    // The warning shows the escape character as the four characters \x1B, so the message carries
    // no raw control character itself.
    EXPECT_NE(
        warnings[0].find("CFG/operator: The operator name \"Anna\\x1B[31m\" holds the control character"),
        std::string::npos)
        << warnings[0];

    Settings s;
    // A tab counts as a control character too, and a refusal leaves the old name in place. Bytes
    // above 0x7F pass, as the next name shows.
    EXPECT_FALSE(SetOperatorName(s, 2, "a\tb").ok());
    EXPECT_EQ(s.operator2, kDefaults.operator2);
    EXPECT_TRUE(SetOperatorName(s, 2, "M\xFCller").ok());
    EXPECT_EQ(s.operator2, "M\xFCller");
}

TEST(LoadSettings, ValuesAreTakenAsBytesWhateverTheyHold)
{
    TempDir dir;
    // Far longer than any usual line buffer; it has to come back uncut and without the carriage
    // return that ends its line.
    const std::string longName(100000, 'x');
    const auto settings = LoadSettings(dir.Write("start.ini", "[CFG]\r\noperator=" + longName +
                                                                  "\r\noperator2=M\xFCller \"der 2.\"\r\n"
                                                                  "[Windows]\r\nCard=ja\r\nFunc=7\r\n"
                                                                  "[Module]\r\nEmbedded=-1\r\n"));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->operator1, longName);
    EXPECT_EQ(settings->operator2, "M\xFCller \"der 2.\"");
    EXPECT_FALSE(settings->cardMonitor) << "a flag that is no number is off";
    // Any number other than zero switches a flag on: 7 here, and -1 for the embedded module.
    EXPECT_TRUE(settings->funcMonitor);
    EXPECT_TRUE(settings->embeddedModule);
}

TEST(SaveSettings, KeepsWhatItDoesNotWriteAndSaysWhenItCannot)
{
    TempDir dir;
    const auto file =
        dir.Write("start.ini", "; Kommentar\n[Printer]\nReceipt=Bondrucker\n[Tax]\ncontainer1=abc\n");
    // The receipt printer is left at its default here, yet Bondrucker is read back below: saving
    // does not write that entry and keeps the one in the file. The unusable container1 is
    // overwritten.
    Settings settings;
    settings.operator1 = "Anna";
    settings.rates[0] = "2000";
    ASSERT_TRUE(SaveSettings(file, settings));
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("; Kommentar"), std::string::npos) << text;
    const auto read = LoadSettings(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->receiptPrinter, "Bondrucker");
    EXPECT_EQ(read->operator1, "Anna");
    EXPECT_EQ(read->rates[0], "2000");

    // The folder itself is missing. Saving does not create it but fails with an error that names
    // the path.
    const auto nowhere = dir.Path() / "missing" / "start.ini";
    const Status saved = SaveSettings(nowhere, settings);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find(nowhere.string()), std::string::npos) << saved.error();
}

// start.ini was rewritten in place, so a crash or a full disk could leave it cut short.
// It is written beside and renamed over the old one: a second name for the old file
// still holds the old settings whole, and no temporary file is left behind.
TEST(SaveSettings, ReplacesTheFileWholeInsteadOfRewritingIt)
{
    TempDir dir;
    const std::string before = "[CFG]\noperator=Vorher\n";
    const auto file = dir.Write("start.ini", before);
    const auto link = dir.Path() / "start.ini.old";
    // Both names share one file on disk. Writing in place would show through the link; a rename
    // gives start.ini a new file and leaves the link with the old one.
    std::filesystem::create_hard_link(file, link);
    // The replacement is a new file, so these rights survive only if saving sees to them; the
    // check below finds them unchanged.
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    Settings settings;
    settings.operator1 = "Nachher";
    ASSERT_TRUE(SaveSettings(file, settings));
    EXPECT_EQ(ReadFile(link), before) << "the old file was written over";
    EXPECT_EQ(LoadSettings(file)->operator1, "Nachher");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Only start.ini and the link may be there; a temporary file left behind would make it three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

TEST(SaveSettings, ANewFileIsTheOwnersOnly)
{
    TempDir dir;
    const auto file = dir.Path() / "start.ini";
    // A missing file is created, unlike a missing folder, and nobody but the owner may read or
    // write it.
    ASSERT_TRUE(SaveSettings(file, Settings{}));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// kasse-cli saves the settings at every end: the shipped file came back with a blank line
// before every section and comment, and was written again although nothing had changed.
TEST(SaveSettings, TheShippedFileKeepsItsLayoutAndAFileThatSaysItAllIsLeftAlone)
{
    TempDir dir;
    // Works on a copy, so the shipped file itself is never saved over.
    const std::string shipped = ReadFile(std::filesystem::path(KASSE_SHIPPED_DATA) / "cfg" / "start.ini");
    const auto file = dir.Write("start.ini", shipped);
    const auto link = dir.Path() / "start.ini.same";
    std::filesystem::create_hard_link(file, link);
    const auto loaded = LoadSettings(file);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(SaveSettings(file, *loaded));
    // Here the link proves the opposite: both names must still be one file. Comparing the text
    // would not notice a rewrite with the same bytes.
    EXPECT_TRUE(std::filesystem::equivalent(file, link)) << "saved although nothing changed";

    Settings changed = *loaded;
    changed.rates[5] = "0600";
    ASSERT_TRUE(SaveSettings(file, changed));
    // A second round of loading and saving, so that blank lines added at each save would show in
    // the comparison below.
    ASSERT_TRUE(SaveSettings(file, LoadSettings(file).value()));
    std::string expected = shipped;
    // Ties the test to the shipped rate: if container6 is changed there, both strings here have to
    // follow. The 15 is the length of the entry, ten for the key, one for the sign and four
    // digits, so the rest of the file is compared as shipped.
    const std::size_t at = expected.find("container6=0550");
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, 15, "container6=0600");
    EXPECT_EQ(ReadFile(file), expected);
}

} // namespace
} // namespace kasse
