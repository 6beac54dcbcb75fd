// The journal reader going through its file a piece at a time: whatever the size of the
// pieces, and so wherever a piece ends (inside a tag, a name, an entity, the closing tag
// or a tail of zero bytes), it reads the same records and ends the same way.

#include "module_test_support.h"
#include "verify/journal_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kasse {
namespace {

// A record and everything in it, offsets included.
std::string Describe(const XmlElement& e)
{
    // The offset goes into the text so that a record read right but placed wrong still counts as
    // different: a date of text 1 that starts at byte 8 gives "date@8[1]{}".
    std::string text = e.name + "@" + std::to_string(e.offset) + "[" + e.text + "]{";
    for (const XmlElement& child : e.children)
        text += Describe(child);
    return text + "}";
}

// All that one pass through a reader shows, so that two passes compare with a single ==. The
// comparison is defaulted and takes in a new field by itself, but ReadAll has to fill that field
// for it to tell anything.
struct Reading
{
    JournalParams params;
    std::vector<std::string> records;
    JournalEnd end = JournalEnd::Closed;
    std::string problem;
    std::size_t problemOffset = 0;
    std::size_t dropped = 0;

    bool operator==(const Reading&) const = default;
};

// Every record, with a look ahead before every other one as the audit does for a lone file.
Reading ReadAll(JournalReader reader)
{
    // Takes the reader by value, since a pass uses it up; callers hand over a temporary or move
    // one in.
    Reading r;
    r.params = reader.Params();
    for (int n = 0;; ++n) {
        // Peeks at odd n only, so records come both with and without a look ahead. With three
        // records the calls run from n = 0 to 3, and the last Peek meets the end of the journal. A
        // Peek that swallowed a record would show as a wrong record count.
        if (n % 2)
            static_cast<void>(reader.Peek());
        const auto record = reader.Next();
        if (!record)
            break;
        r.records.push_back(Describe(*record));
    }
    // Asked only after Next has given nothing: before that the reader has not reached its end, and
    // these values would not yet describe it.
    r.end = reader.End();
    r.problem = reader.Problem();
    r.problemOffset = reader.ProblemOffset();
    r.dropped = reader.DroppedBytes();
    return r;
}

std::string Show(const Reading& r)
{
    std::string text = std::to_string(r.records.size()) + " records, end " +
                       std::to_string(static_cast<int>(r.end)) + " (" + r.problem + ") at " +
                       std::to_string(r.problemOffset) + ", dropped " + std::to_string(r.dropped);
    for (const std::string& record : r.records)
        text += "\n  " + record;
    return text;
}

// Left without the root's closing tag, like the record texts below, so that each case can append
// its own ending or cut.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<orkesa><document-information>"
                          "<version>1.0</version></document-information>\n<zemParams><tpId>A&amp;B</tpId>"
                          "<tpIdNo>1001</tpIdNo><certificate>MIIB</certificate></zemParams>\n";
// One record of each kind the cases need, with character references in hexadecimal and decimal,
// named entities, and empty elements with and without a blank before the slash. The references
// &#x2B; and &#43; both stand for a plus sign, which the annotated form writes as it is.
const std::string kRecords =
    "<transactionEncoded><itemListEncoded>zQQgJh&#x2B;&#43;</itemListEncoded>"
    "<transactionRequest>AAEC</transactionRequest></transactionEncoded>\n"
    "<transaction>\n  <date>20261215</date><name>Br&#246;tchen &amp; K&#xE4;se &lt;1&gt;</name>"
    "<vatAddon/><training /></transaction>\n"
    "<report><date>20261215</date></report>\n";

// The same journal as an auditor annotates and re-saves it: comments, instructions, CDATA
// and blanks wherever the schema lets them stand.
const std::string kAnnotatedHead =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- exported -->\n<?audit seen?>\n<orkesa>\n  "
    "<!-- head --><document-information><version>1.<!-- x -->0</version></document-information>\n"
    "<zemParams><tpId><![CDATA[A&B]]></tpId><?p?><tpIdNo>10<!-- -->01</tpIdNo><certificate>MIIB</certificate>"
    "</zemParams>\n<!-- records -->\n";
// Has to decode to the same names and leaf texts as kRecords, so a change to one needs the same
// change in the other. The umlauts are single ISO-8859-1 bytes here. A hex escape in C++ takes in
// every hex digit that follows, which works because 't' and 's' are none; a letter from a to f
// there would become part of the escape.
const std::string kAnnotatedRecords =
    "<transactionEncoded>\n    <!-- a sale --><itemListEncoded>zQQgJh<![CDATA[++]]></itemListEncoded>"
    "<transactionRequest>A<?q r?>AEC</transactionRequest></transactionEncoded>\n<?between records?>"
    "<transaction>\n  <date>20261215</date><name><![CDATA[Br\xF6tchen & K\xE4se <1>]]></name>"
    "<vatAddon/><!-- --><training /></transaction>\n"
    "<report><date><!--a-->20261215<!--b--></date></report>\n<!-- end of records -->";

// Names and texts only: the offsets differ between the two forms.
std::string Content(const XmlElement& e)
{
    // The text of an element with children is left out, because the annotated form has line breaks
    // and blanks between children where the plain one has none. Only leaf texts carry data to
    // compare.
    std::string text = e.name + "[" + (e.children.empty() ? e.text : "") + "]{";
    for (const XmlElement& child : e.children)
        text += Content(child);
    return text + "}";
}

// Reads both forms side by side, record by record, and compares them by Content, as the comments
// move every offset.
TEST(JournalStream, AnAnnotatedJournalReadsAsThePlainOne)
{
    JournalReader plain = JournalReader::FromText(kHead + kRecords + "</orkesa>");
    JournalReader annotated =
        JournalReader::FromText(kAnnotatedHead + kAnnotatedRecords + "</orkesa>\n<!--x-->");
    EXPECT_EQ(annotated.Params(), plain.Params());
    // Compared with a literal as well, so that two heads decoded wrong in the same way do not
    // pass: one writes the ampersand as an entity, the other inside CDATA.
    EXPECT_EQ(annotated.Params().tpId, "A&B");
    for (int n = 0; n < 3; ++n) {
        const auto a = annotated.Next();
        const auto p = plain.Next();
        // An assertion that ends the test, since both values are dereferenced next.
        ASSERT_TRUE(a && p) << n;
        EXPECT_EQ(Content(*a), Content(*p));
    }
    EXPECT_FALSE(annotated.Next());
    EXPECT_EQ(annotated.End(), JournalEnd::Closed) << annotated.Problem();
}

// Each text is read once in a single piece and checked against the table, then read again at each
// piece size from 1 byte up and compared with that first reading. The table therefore needs no
// expectations of its own for the pieces.
TEST(JournalStream, ReadsTheSameWhereverAPieceEnds)
{
    // Long enough to put the ';' more than 300 bytes behind its '&'. Without the ';' the text
    // merely stops early and counts as not closed; with it the entity is complete but unknown, and
    // the journal is broken.
    const std::string far(300, 'x');
    // The count takes in only records that are complete, never the one that was cut. The header
    // cut at 150 bytes stops just before the '>' of the closing tpId tag, so it gives none.
    const struct
    {
        const char* name;
        std::string text;
        JournalEnd end;
        std::size_t records;
    } cases[] = {
        {"closed", kHead + kRecords + "</orkesa>\n", JournalEnd::Closed, 3},
        {"no closing tag", kHead + kRecords, JournalEnd::NotClosed, 3},
        {"cut inside a record", kHead + kRecords + "<transaction><date>2026", JournalEnd::NotClosed, 3},
        {"cut inside a tag", kHead + kRecords + "<transac", JournalEnd::NotClosed, 3},
        {"cut inside an entity", kHead + kRecords + "<report><tpId>A&am", JournalEnd::NotClosed, 3},
        {"cut after a lone '&' far from anything", kHead + "<report><tpId>&ampamp" + far,
         JournalEnd::NotClosed, 0},
        {"';' far behind a lone '&'", kHead + "<report><tpId>&ampamp" + far + ";</tpId></report></orkesa>",
         JournalEnd::Broken, 0},
        {"closing tag cut", kHead + kRecords + "</ork", JournalEnd::NotClosed, 3},
        {"zero bytes after a cut, more than a tail piece",
         kHead + kRecords + "<report>" + std::string(5000, '\0'), JournalEnd::NotClosed, 3},
        {"end tag that does not match", kHead + kRecords + "<report><date>1</time></report></orkesa>",
         JournalEnd::Broken, 3},
        {"text after the closing tag", kHead + kRecords + "</orkesa><x/>", JournalEnd::Broken, 3},
        {"cut inside the header", kHead.substr(0, 150), JournalEnd::NotClosed, 0},
        {"declaration without its end", "<?xml version=\"1.0\"" + far, JournalEnd::NotClosed, 0},
        {"root element cut", "<?xml version=\"1.0\"?>\n  <ork", JournalEnd::NotClosed, 0},
        {"annotated", kAnnotatedHead + kAnnotatedRecords + "</orkesa><!-- checked -->\n<?done?>\n",
         JournalEnd::Closed, 3},
        {"cut inside a comment between records", kAnnotatedHead + kAnnotatedRecords + "<!-- not yet --",
         JournalEnd::NotClosed, 3},
        {"cut inside a comment in a record", kAnnotatedHead + kAnnotatedRecords + "<report><!-- not",
         JournalEnd::NotClosed, 3},
        {"cut inside CDATA", kAnnotatedHead + kAnnotatedRecords + "<report><date><![CDATA[2026]]",
         JournalEnd::NotClosed, 3},
        {"cut inside an instruction", kAnnotatedHead + kAnnotatedRecords + "<?note", JournalEnd::NotClosed,
         3},
        {"a document type", "<?xml version=\"1.0\"?><!DOCTYPE orkesa [<!ENTITY a \"b\">]>" + kHead.substr(39),
         JournalEnd::Broken, 0},
        {"a declaration inside", kHead + "<report><?xml version=\"1.0\"?></report></orkesa>",
         JournalEnd::Broken, 0},
        {"markup of no kind inside a record", kHead + "<report><!ELEMENT x></report></orkesa>",
         JournalEnd::Broken, 0},
        {"text in a comment after the closing tag", kHead + kRecords + "</orkesa><!-- cut",
         JournalEnd::Broken, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte more than the text, so the whole of it fits in one piece and no boundary falls
        // inside.
        const Reading whole = ReadAll(JournalReader::FromText(c.text, c.text.size() + 1));
        EXPECT_EQ(whole.end, c.end) << Show(whole);
        EXPECT_EQ(whole.records.size(), c.records) << Show(whole);
        // Shorter texts are read at every size up to their own length. The cap holds down the work
        // for the case with 5000 zero bytes.
        const std::size_t pieces = std::min<std::size_t>(c.text.size(), 1024);
        for (std::size_t piece = 1; piece <= pieces; ++piece) {
            const Reading inPieces = ReadAll(JournalReader::FromText(c.text, piece));
            if (inPieces != whole) {
                ADD_FAILURE() << "pieces of " << piece << " bytes:\n"
                              << Show(inPieces) << "\nread whole:\n"
                              << Show(whole);
                // The smallest size that fails is enough to find the cause; the next case still
                // runs.
                break;
            }
        }
    }
}

// A record of some 900 pieces: long plain runs, entities and an element name that each
// reach over several pieces, read from a file as from a text.
TEST(JournalStream, ReadsARecordManyTimesTheSizeOfAPiece)
{
    constexpr std::size_t kPiece = 1024;
    std::string encoded;
    std::string decoded;
    // Every seventh run has 3000 bytes and so reaches over pieces of 1024; the others have 0 to
    // 49, which shifts the entities against the piece ends. At i = 50 the run is empty and two
    // entities stand back to back.
    for (int i = 0; i < 2000; ++i) {
        const std::string run(static_cast<std::size_t>(i % 7 == 0 ? 3000 : i % 50),
                              static_cast<char>('a' + i % 26));
        encoded += run + (i % 3 ? "&amp;" : "&#xE4;");
        decoded += run + (i % 3 ? "&" : "\xE4");
    }
    const std::string longName = "n" + std::string(5 * kPiece, 'm');
    const std::string text = kHead + "<transactionEncoded><itemListEncoded>" + encoded +
                             "</itemListEncoded><" + longName + ">x</" + longName +
                             "></transactionEncoded>\n<report><date>1</date></report></orkesa>";
    // Guards the size the test is about: 286 runs of 3000 bytes alone make 858000, above the
    // 819200 asked for here.
    ASSERT_GT(text.size(), 800 * kPiece);

    const test::TempDir dir;
    const std::filesystem::path path = dir.File("260101XMLExpBak01S.xml");
    // The unnamed stream is destroyed at the end of this statement, so the file is complete and
    // closed before the reader opens it.
    std::ofstream(path, std::ios::binary) << text;
    auto opened = JournalReader::Open(path, JournalReader::kDefaultMaxBytes, kPiece);
    ASSERT_TRUE(opened) << opened.error();
    JournalReader fromFile = std::move(opened).value();
    const auto record = fromFile.Next();
    ASSERT_TRUE(record.has_value()) << fromFile.Problem();
    EXPECT_EQ(record->ChildText("itemListEncoded"), decoded);
    ASSERT_EQ(record->children.size(), 2u);
    EXPECT_EQ(record->children[1].name, longName);
    // Offsets count from the start of the file, not of the piece or the record. The search finds
    // the opening tag, as the closing one has a slash after the '<'.
    EXPECT_EQ(record->children[1].offset, text.find("<" + longName));
    const auto report = fromFile.Next();
    ASSERT_TRUE(report.has_value()) << fromFile.Problem();
    EXPECT_EQ(report->offset, text.find("<report>"));
    EXPECT_FALSE(fromFile.Next());
    EXPECT_EQ(fromFile.End(), JournalEnd::Closed) << fromFile.Problem();

    // Opened anew because the first reader is used up.
    auto again = JournalReader::Open(path, JournalReader::kDefaultMaxBytes, kPiece);
    ASSERT_TRUE(again);
    EXPECT_EQ(ReadAll(std::move(again).value()), ReadAll(JournalReader::FromText(text, text.size())));
}

// A file cut while it is read (only the register's clean-up after a failed write cuts
// one) ends where the bytes ran out, as broken, and says so.
TEST(JournalStream, AFileCutWhileItIsReadEndsAsBroken)
{
    std::string text = kHead;
    for (int i = 0; i < 20; ++i)
        text += "<report><date>2026121" + std::to_string(i % 10) + "</date></report>\n";
    text += "</orkesa>";
    const test::TempDir dir;
    const std::filesystem::path path = dir.File("260101XMLExpBak01S.xml");
    std::ofstream(path, std::ios::binary) << text;

    // The pieces must be far smaller than the 1005 bytes of the text. A reader that took in the
    // file at once would never notice the cut.
    auto opened = JournalReader::Open(path, JournalReader::kDefaultMaxBytes, 256);
    ASSERT_TRUE(opened) << opened.error();
    JournalReader reader = std::move(opened).value();
    ASSERT_TRUE(reader.Next().has_value());
    // With 1005 bytes the cut falls at 502 + 7 = 509, among the digits of the eighth record's
    // date, so the file ends neither between records nor at a tag.
    const std::size_t cut = text.size() / 2 + 7;
    std::filesystem::resize_file(path, cut);
    // Starts at 1 for the record read before the cut.
    int records = 1;
    while (reader.Next())
        ++records;
    EXPECT_LT(records, 20);
    EXPECT_EQ(reader.End(), JournalEnd::Broken);
    EXPECT_EQ(reader.Problem(), "the file became shorter while it was read");
    // The place reported is the new end of the file, not the start of the record that was being
    // read.
    EXPECT_EQ(reader.ProblemOffset(), cut);
}

} // namespace
} // namespace kasse
