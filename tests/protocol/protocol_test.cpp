// The wire format's reader and writer on cut and lying input, and the answer's status word.

#include "protocol/apdu.h"
#include "protocol/hex.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

// Two whole elements in seven bytes: C4 at offset 0 with two value bytes, CB at offset 4 with one.
const Bytes kTwo = {0xC4, 0x02, 'A', 'B', 0xCB, 0x01, 0x07};

TEST(TlvReader, StrictRefusesWhatRunsPastTheEndAndStaysPut)
{
    const struct
    {
        Bytes bytes;
        std::size_t elements; // read before the reader refuses
    } cases[] = {
        {kTwo, 2},
        {{}, 0},
        {{0xC4}, 0},                   // no length byte
        {{0xC4, 0x03, 'A', 'B'}, 0},   // value cut short
        {{0xC4, 0x00, 0xCB, 0xFF}, 1}, // a lying length after a good element
    };
    for (const auto& c : cases) {
        TlvReader reader(c.bytes, TlvMode::Strict);
        std::size_t read = 0;
        while (reader.Next())
            ++read;
        EXPECT_EQ(read, c.elements) << SpacedHex(c.bytes);
        const std::size_t stuck = reader.Pos();
        EXPECT_FALSE(reader.Next());
        EXPECT_EQ(reader.Pos(), stuck);
        // SplitElements takes only a buffer that its elements fill exactly: kTwo ends at 7 of 7
        // and passes, the last case stops at 2 of 4 and fails. An empty buffer counts as a list of
        // none.
        EXPECT_EQ(SplitElements(c.bytes).ok(), read == 0 ? c.bytes.empty() : stuck == c.bytes.size());
    }
}

TEST(TlvReader, PaddedReadsZerosPastTheEndAndSaysHowMuchWasThere)
{
    const Bytes cut = {0xC4, 0x04, 'A', 'B'};
    TlvReader reader(cut, TlvMode::Padded);
    const auto e = reader.Next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, tag::kTpId);
    EXPECT_EQ(e->value, (Bytes{'A', 'B', 0, 0}));
    EXPECT_EQ(e->available, 2u);
    EXPECT_EQ(reader.Pos(), 6u);
    EXPECT_FALSE(reader.Remains());
    EXPECT_EQ(reader.PeekTag(), std::uint8_t{0});
    // Next still yields an element here, so in padded mode Remains, not Next, tells that the data
    // has ended.
    const auto past = reader.Next();
    ASSERT_TRUE(past);
    EXPECT_EQ(past->tag, 0);
    EXPECT_TRUE(past->value.empty());

    TlvReader strict(cut, TlvMode::Strict, 10);
    EXPECT_FALSE(strict.PeekTag());
    EXPECT_FALSE(strict.At(10));
}

TEST(TlvWriter, WritesWhatTheReaderReadsBackAndClosesNestedElements)
{
    Bytes out;
    TlvWriter writer(out);
    const std::size_t container = writer.Open(tag::kContainer1);
    writer.Append(tag::kTurnover, {0x11, 0x9C}).Append(tag::kVatRate, {0x19, 0x00});
    // Close sets the length to what was appended since Open: two elements of four bytes each give
    // 08.
    writer.Close(container);
    writer.Append(tag::kTraining, Bytes{});
    EXPECT_EQ(SpacedHex(out), "E1 08 D8 02 11 9C DB 02 19 00 CA 00");

    const auto outer = SplitElements(out);
    ASSERT_TRUE(outer.ok()) << outer.error();
    ASSERT_EQ(outer->size(), 2u);
    // The range skips the container's two header bytes. Offsets still count from the start of the
    // whole buffer, so the rate, behind four bytes of turnover, is at 6 and not at 4.
    const auto inner = SplitElements(out, 2, (*outer)[0].End());
    ASSERT_TRUE(inner.ok());
    EXPECT_EQ((*inner)[1].tag, tag::kVatRate);
    EXPECT_EQ((*inner)[1].offset, 6u);

    // A value too long for one length byte is cut, never written with a wrong length.
    Bytes longValue;
    TlvWriter(longValue).Append(tag::kOperator, Bytes(300, 'x'));
    EXPECT_EQ(longValue.size(), 2u + 255u);
    EXPECT_TRUE(SplitElements(longValue).ok());
    Bytes longOpened;
    TlvWriter opened(longOpened);
    const std::size_t at = opened.Open(tag::kContainer1);
    // Forty elements of 2 + 6 bytes make 320, more than one length byte can state, so Close cuts
    // the contents to 255. The split below looks at the outer level only.
    for (int i = 0; i < 40; ++i)
        opened.Append(tag::kTurnover, Bytes(6, 0x11));
    opened.Close(at);
    EXPECT_EQ(longOpened.size(), 2u + 255u);
    EXPECT_TRUE(SplitElements(longOpened).ok());
}

TEST(SplitElements, SaysWhichElementIsBroken)
{
    // C4 takes bytes 0 to 2, so CB sits at byte 3; it claims four bytes and only byte 5 follows.
    const auto broken = SplitElements({0xC4, 0x01, 'A', 0xCB, 0x04, 0x00});
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), "element CB at byte 3 needs 4 bytes, 1 remain");
    // A range that ends before it begins is refused, as is one reaching past the seven bytes.
    EXPECT_FALSE(SplitElements(kTwo, 3, 2).ok());
    EXPECT_FALSE(SplitElements(kTwo, 0, 99).ok());
}

// The last two bytes are the status word, high byte first; what precedes them is data, kept even
// when the status is an error. Fewer than two bytes are no answer at all.
TEST(ResponseApdu, SplitsDataAndStatusWord)
{
    const struct
    {
        Bytes raw;
        bool answered;
        bool ok;
        std::uint16_t statusWord;
        Bytes data;
    } cases[] = {
        {{0x90, 0x00}, true, true, sw::kOk, {}},
        {{0x12, 0x34, 0x90, 0x00}, true, true, sw::kOk, {0x12, 0x34}},
        {{0x12, 0x34, 0x6A, 0x80}, true, false, sw::kWrongData, {0x12, 0x34}},
        {{0x63, 0xC2}, true, false, sw::kPinWrong | 2, {}},
        {{0x90}, false, false, 0, {}},
        {{}, false, false, 0, {}},
    };
    for (const auto& c : cases) {
        const auto answer = ResponseApdu::FromBytes(c.raw);
        ASSERT_EQ(answer.has_value(), c.answered) << SpacedHex(c.raw);
        if (!answer)
            continue;
        EXPECT_EQ(answer->Ok(), c.ok);
        EXPECT_EQ(answer->StatusWord(), c.statusWord);
        EXPECT_EQ(answer->Data(), c.data);
    }
}

// HexDigits pads with zeros or keeps only the lowest digits. In typed text a lone digit is a byte
// of its own, and a character that is no hex digit reads as 00.
TEST(HexText, FormsAndTypedText)
{
    EXPECT_EQ(SpacedHex({0x00, 0xAB}), "00 AB");
    EXPECT_EQ(BytesToHexText({0x00, 0xAB}), "00 AB ");
    EXPECT_EQ(BytesToHex({0x00, 0xAB}), "00AB");
    EXPECT_EQ(HexDigits(0x1B2, 4), "01B2");
    EXPECT_EQ(HexDigits(0x1B2, 2), "B2");
    EXPECT_EQ(TagText(tag::kSignature), "9E");
    EXPECT_EQ(ParseHexText("0a b 1234 x"), (Bytes{0x0A, 0x0B, 0x12, 0x34, 0x00}));
}

} // namespace
} // namespace kasse
