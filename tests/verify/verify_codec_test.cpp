// The verifier's building blocks on hand-made input: Base64 read back strictly, the t1
// value of a URL, the module's elements and signed data, certificates, the journal
// reader's ends, JSON escaping.

#include "core/base_codec.h"
#include "core/json_writer.h"
#include "core/text_codec.h"
#include "module/module_crypto.h"
#include "module_test_support.h"
#include "protocol/record_readers.h"
#include "verify/journal_reader.h"
#include "verify/receipt_check.h"
#include "verify/sale_elements.h"
#include "verify/verify_output.h"
#include "verify/verify_page.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kasse {
namespace {

using test::H;

// Table rows pin exact results. The loop after them checks that Base64DecodeStrict undoes
// Base64Encode.
TEST(Base64DecodeStrict, ReadsWhatAnEncoderWritesAndNothingElse)
{
    const struct
    {
        std::string text;
        Base64Alphabet alphabet;
        // nullopt means the text must be refused. An empty Bytes is a success with no bytes, so ""
        // decodes while "A===" does not. Leftover bits must be zero: "AAE=" ends in 000100, whose
        // last two bits are unused and clear, but "AAF=" ends in 000101 and would decode to the
        // same 00 01, so it is refused.
        std::optional<Bytes> bytes;
    } cases[] = {
        {"", Base64Alphabet::Standard, Bytes{}},
        {"AA==", Base64Alphabet::Standard, H("00")},
        {"AAE=", Base64Alphabet::Standard, H("00 01")},
        {"+/8A", Base64Alphabet::Standard, H("FB FF 00")},
        {"-_8A", Base64Alphabet::Either, H("FB FF 00")},
        {"+_8A", Base64Alphabet::Either, H("FB FF 00")},
        {"-_8A", Base64Alphabet::Standard, std::nullopt},
        {"AA=", Base64Alphabet::Standard, std::nullopt},  // cut short
        {"AAE", Base64Alphabet::Standard, std::nullopt},  // padding lost
        {"AB==", Base64Alphabet::Standard, std::nullopt}, // bits under the padding
        {"AAF=", Base64Alphabet::Standard, std::nullopt},
        {"A===", Base64Alphabet::Standard, std::nullopt},
        {"AA=A", Base64Alphabet::Standard, std::nullopt},
        {"AA==AAAA", Base64Alphabet::Standard, std::nullopt}, // padding inside
        {"AA AA===", Base64Alphabet::Standard, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = Base64DecodeStrict(c.text, c.alphabet);
        EXPECT_EQ(decoded.ok(), c.bytes.has_value()) << c.text;
        // The bytes are compared only when both sides hold some; a mismatch in success is already
        // reported by the line above.
        if (decoded && c.bytes) {
            EXPECT_EQ(*decoded, *c.bytes) << c.text;
        }
    }
    // Lengths 0 to 39 pass through each remainder modulo 3, so the encoder ends without padding,
    // with one '=' and with two. The cast keeps the low byte: for n = 39 and i = 38 the sum 1445
    // becomes 165.
    for (std::size_t n = 0; n < 40; ++n) {
        Bytes bytes(n);
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 37 + n);
        EXPECT_EQ(*Base64DecodeStrict(Base64Encode(bytes)), bytes);
    }
}

// The accepted rows reach the same four bytes by different routes: a plain URL, one with blanks
// around it, one with %3D for '=' plus another parameter and a fragment, and the bare Base64 value
// without a URL.
TEST(ReceiptPayloadOf, FindsTheT1ValueOrRefusesTheInput)
{
    const struct
    {
        std::string input;
        // nullopt marks input to be refused. "xt1" checks that the parameter name is matched whole
        // and not by its ending, "%3" is an escape cut short, and an empty t1 counts as an error
        // although Base64DecodeStrict accepts empty text. The last row is one character over
        // kMaxUrlLength.
        std::optional<Bytes> bytes;
    } cases[] = {
        {"http://host/verify.php?t1=zQQgJg==", H("CD 04 20 26")},
        {"  http://host/verify.php?t1=zQQgJg==\n", H("CD 04 20 26")},
        {"http://host/verify.php?lang=de&t1=zQQgJg%3D%3D#top", H("CD 04 20 26")},
        {"zQQgJg==", H("CD 04 20 26")},
        {"http://host/verify.php?xt1=zQQgJg==", std::nullopt},
        {"http://host/verify.php?t1=", std::nullopt},
        {"http://host/verify.php?t1=zQQgJg%3", std::nullopt},
        {"http://host/verify.php", std::nullopt},
        {"", std::nullopt},
        {std::string(kMaxUrlLength + 1, 'A'), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto payload = ReceiptPayloadOf(c.input);
        // The input is cut to 60 characters here so that the oversized row does not flood a
        // failure message.
        EXPECT_EQ(payload.ok(), c.bytes.has_value()) << c.input.substr(0, 60) << ": " << payload.error();
        if (payload && c.bytes) {
            EXPECT_EQ(*payload, *c.bytes) << c.input;
        }
    }
}

// 20 bytes long, which is the 14 (hex) in the length byte after C7 wherever this is inserted. A
// digest of another size needs that byte changed too.
const Bytes kDigest = H("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 01 02 03 04");
// Three elements of tag, length and value: C4 holds the eight ASCII letters KASSESIM, C5 the
// number 00 00 03 E9 = 1001, and CB the number 1. They come back below as tpId, tpIdNo and seqNo.
const Bytes kIdentity = H("C4 08 4B 41 53 53 45 53 49 4D C5 04 00 00 03 E9 CB 04 00 00 00 01");

// A full request as sent to the module, before compaction. Date and time are packed digits (20 26
// 12 14, 09 05), and 69 63 68 is "ich". The E1 container holds three elements of four bytes each,
// hence its length 0C = 12. Changing an element inside it means changing that length as well.
Bytes ExampleRequest()
{
    return test::Cat({H("CD 04 20 26 12 14 CE 02 09 05 C6 03 69 63 68 C7 14"), kDigest,
                      H("C8 02 03 D2 E1 0C D8 02 11 9C DA 02 01 9C DB 02 19 00")});
}

TEST(SignedData, IsTheCompactedRequestAndTheModuleIdentityAsTheModuleSignsIt)
{
    // 9E carries the signature, 30 (hex) = 48 bytes. It is filler, since this test checks only
    // which bytes get signed and verifies nothing.
    const Bytes response = test::Cat({kIdentity, H("9E 30"), Bytes(48, 0x5A)});
    const auto answer = DecodeTransactionResponse(response);
    ASSERT_TRUE(answer.ok()) << answer.error();
    // Compaction drops the C8 element and, inside E1, the DA element. The container's length must
    // shrink with it, from 0C to 08, or the signed bytes would not match. The module identity
    // follows, without the 9E signature element.
    const Bytes expected = test::Cat({H("CD 04 20 26 12 14 CE 02 09 05 C6 03 69 63 68 C7 14"), kDigest,
                                      H("E1 08 D8 02 11 9C DB 02 19 00"), kIdentity});
    EXPECT_EQ(TransactionSignedData(ExampleRequest(), response, *answer), expected);

    // The receipt carries the compacted request: split and rebuilt, it is the same.
    const Bytes payload = test::Cat({expected, H("9E 30"), Bytes(48, 0x5A)});
    // The first half has already lost C8 and DA, so compacting it again must change nothing.
    // Without that property a receipt could not be checked from its own payload.
    const auto halves = SplitReceiptPayload(payload);
    ASSERT_TRUE(halves.ok()) << halves.error();
    EXPECT_EQ(TransactionSignedData(halves->first, halves->second, *answer), expected);

    // Decoded from the full request, because the VAT amount in DA is gone from the compacted one.
    // Amounts are packed decimal with a sign in the last half byte: 11 9C is +119 and 01 9C is
    // +19. The rate 19 00 has two decimals and no sign.
    const auto sale = DecodeTransactionRequest(ExampleRequest());
    ASSERT_TRUE(sale.ok()) << sale.error();
    EXPECT_EQ(sale->date, "20261214");
    EXPECT_EQ(sale->time, "0905");
    EXPECT_EQ(sale->operatorId.value_or(""), "ich");
    // Fatal on purpose: the lines below index containers[0].
    ASSERT_EQ(sale->containers.size(), 1u);
    EXPECT_EQ(sale->containers[0].number, 1);
    EXPECT_EQ(sale->containers[0].turnover, 119);
    EXPECT_EQ(sale->containers[0].vat.value_or(0), 19);
    EXPECT_EQ(RateText(sale->containers[0].rate), "19.00 %");
    EXPECT_EQ(answer->tpId, "KASSESIM");
    EXPECT_EQ(answer->tpIdNo, 1001u);
    EXPECT_EQ(answer->seqNo, 1u);
}

// Works with freshly generated keys, so it relies on no stored certificate or signature; the same
// certificate is then read as DER and as PEM, and finally looked up through a store.
TEST(ModuleCertificate, ChecksSignaturesOfItsKeyOnly)
{
    auto key = ModuleKey::Generate();
    auto other = ModuleKey::Generate();
    ASSERT_TRUE(key.ok() && other.ok());
    const auto der = (*key)->MakeCertificate("KASSESIM", 1001, H("01 02 03 04 05 06 07 08"));
    ASSERT_TRUE(der.ok());
    const Bytes data = ExampleRequest();
    const auto signature = (*key)->Sign(data);
    // Signed over the same data by another key, so its refusal below can come only from the key
    // and not from the content.
    const auto foreign = (*other)->Sign(data);
    ASSERT_TRUE(signature.ok() && foreign.ok());

    // DER as it is, and PEM as files usually hold it.
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    const std::string base64 = Base64Encode(*der);
    // PEM lines hold 64 characters; substr shortens the last one by itself.
    for (std::size_t i = 0; i < base64.size(); i += 64)
        pem += base64.substr(i, 64) + "\n";
    pem += "-----END CERTIFICATE-----\n";
    // FromFileContents gets no hint about the format and has to tell DER from PEM by the contents.
    // Both must give one certificate that behaves the same.
    for (const Bytes& contents : {*der, ToBytes(pem)}) {
        const auto certificates = ModuleCertificate::FromFileContents(contents);
        ASSERT_TRUE(certificates.ok()) << certificates.error();
        ASSERT_EQ(certificates->size(), 1u);
        const ModuleCertificate& c = certificates->front();
        EXPECT_EQ(c.CommonName(), "KASSESIM");
        EXPECT_EQ(c.SerialNumber(), "1001");
        EXPECT_EQ(c.Fingerprint().size(), 16u);
        EXPECT_TRUE(c.Verifies(data, *signature));
        EXPECT_FALSE(c.Verifies(data, *foreign));
        // A single flipped bit in the last byte must be enough to fail. The signature one byte
        // short and the empty one must give a plain false as well.
        Bytes changed = data;
        changed.back() ^= 1;
        EXPECT_FALSE(c.Verifies(changed, *signature));
        EXPECT_FALSE(c.Verifies(data, Bytes(signature->begin(), signature->end() - 1)));
        EXPECT_FALSE(c.Verifies(data, {}));
    }
    // The outer DER element states its own length, so a lenient parser could stop there and ignore
    // the extra byte. FromDer must take the whole input or refuse it.
    Bytes trailing = *der;
    trailing.push_back(0);
    EXPECT_FALSE(ModuleCertificate::FromDer(trailing).ok());
    EXPECT_FALSE(ModuleCertificate::FromDer(Bytes(der->begin(), der->end() - 1)).ok());
    EXPECT_FALSE(ModuleCertificate::FromFileContents(ToBytes("no certificate")).ok());

    // Add ties a certificate to a name and a number, and both have to match: changing either one
    // alone finds nothing.
    CertificateStore store;
    store.Add(*ModuleCertificate::FromDer(*der), "a");
    EXPECT_EQ(store.ForModule("KASSESIM", 1001).size(), 1u);
    EXPECT_TRUE(store.ForModule("KASSESIM", 1002).empty());
    EXPECT_TRUE(store.ForModule("OTHER", 1001).empty());
    // A certificate added this way is found for a module that was not named. The count of 1 also
    // shows that "a" stays out of the result for OTHER 7.
    store.AddForAnyModule(*ModuleCertificate::FromDer(*der), "b");
    EXPECT_EQ(store.ForModule("OTHER", 7).size(), 1u);
}

// A complete header that leaves <orkesa> open, so that each case can append records and choose its
// own ending. The tpId mixes named and numeric entities to show that header values are decoded
// too.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><orkesa><document-information>"
                          "<version>1.0</version></document-information><zemParams><zemVersion>T.2.0-SIM"
                          "</zemVersion><tpId>A&amp;B&lt;&#228;</tpId><tpIdNo>1001</tpIdNo><itemProfile>1"
                          "</itemProfile><certificate>MIIB</certificate></zemParams>";
// Two records. The empty elements come in both spellings, with and without a blank before the
// slash.
const std::string kRecords = "<transaction><date>20261215</date><vatAddon/><training /></transaction>"
                             "<report><date>20261215</date></report>";

// Well-formed at any depth, for example <a><a></a></a> for 2, so a refusal can come only from the
// depth.
std::string Nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

TEST(JournalReader, ReadsCompleteRecordsAndTellsHowTheFileEnds)
{
    const struct
    {
        const char* name;
        std::string text;
        int records;
        // NotClosed means the input ran out where more could have followed; Broken means bytes
        // that no continuation could repair. A run of zero bytes up to the end counts as a cut,
        // while one zero byte with text after it is Broken. Records completed before the trouble
        // are still delivered.
        JournalEnd end;
        // Whether an unfinished tail was left over. In this table only cut files have one: a
        // missing closing tag right after a complete record drops nothing, and neither does empty
        // input. The header row cuts at 150 bytes, just after the text of zemVersion and before
        // its end tag.
        bool dropped;
    } cases[] = {
        {"closed", kHead + kRecords + "</orkesa>", 2, JournalEnd::Closed, false},
        {"closed, blanks around", kHead + "\n" + kRecords + "\n</orkesa>\n", 2, JournalEnd::Closed, false},
        {"no closing tag", kHead + kRecords, 2, JournalEnd::NotClosed, false},
        {"cut inside a record", kHead + kRecords + "<transaction><date>2026", 2, JournalEnd::NotClosed, true},
        {"cut inside a tag", kHead + kRecords + "<transac", 2, JournalEnd::NotClosed, true},
        {"cut inside an entity", kHead + kRecords + "<report><tpId>A&am", 2, JournalEnd::NotClosed, true},
        {"closing tag cut", kHead + kRecords + "</ork", 2, JournalEnd::NotClosed, true},
        {"zero bytes after a cut", kHead + kRecords + "<report>" + std::string(100, '\0'), 2,
         JournalEnd::NotClosed, true},
        {"cut inside the header", kHead.substr(0, 150), 0, JournalEnd::NotClosed, true},
        {"empty", "", 0, JournalEnd::NotClosed, false},
        {"end tag that does not match", kHead + kRecords + "<report><date>1</time></report></orkesa>", 2,
         JournalEnd::Broken, false},
        {"attribute", kHead + "<report a=\"1\"></report></orkesa>", 0, JournalEnd::Broken, false},
        {"unknown entity", kHead + "<report>&euro;</report></orkesa>", 0, JournalEnd::Broken, false},
        {"control character", kHead + "<report>\x01</report></orkesa>", 0, JournalEnd::Broken, false},
        {"zero byte in the middle", kHead + std::string("<report>\0</report></orkesa>", 27), 0,
         JournalEnd::Broken, false},
        {"text after the closing tag", kHead + kRecords + "</orkesa><x/>", 2, JournalEnd::Broken, false},
        {"text between records", kHead + "text" + kRecords + "</orkesa>", 0, JournalEnd::Broken, false},
        {"no XML", "hello", 0, JournalEnd::Broken, false},
        {"nested too deep", kHead + Nested(20) + "</orkesa>", 0, JournalEnd::Broken, false},
    };
    for (const auto& c : cases) {
        JournalReader reader = JournalReader::FromText(c.text);
        int records = 0;
        // End, Problem and DroppedBytes are read only after Next has returned nothing, since the
        // ending is known only then.
        while (reader.Next())
            ++records;
        EXPECT_EQ(records, c.records) << c.name;
        EXPECT_EQ(reader.End(), c.end) << c.name << ": " << reader.Problem();
        EXPECT_EQ(reader.DroppedBytes() > 0, c.dropped) << c.name;
    }

    // The parameters must be available before the first call of Next. Character 228 stays the
    // single byte E4 here; conversion to UTF-8 is left to the outputs.
    JournalReader reader = JournalReader::FromText(kHead + kRecords);
    EXPECT_TRUE(reader.Params().present);
    EXPECT_EQ(reader.Params().tpId, "A&B<\xE4");
    EXPECT_EQ(reader.Params().certificate, "MIIB");
    const auto first = reader.Next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->name, "transaction");
    // Offsets count bytes from the start of the text, so the first record begins right where the
    // header stops.
    EXPECT_EQ(first->offset, kHead.size());
    // date, vatAddon and training: elements without content count as children and keep their place
    // in the order.
    ASSERT_EQ(first->children.size(), 3u);
    EXPECT_EQ(first->children[1].name, "vatAddon");
    EXPECT_EQ(first->children[2].name, "training");
    EXPECT_EQ(first->ChildText("date").value_or(""), "20261215");
}

// Every form of entity, and where a '&' that closes nothing is a cut file or a broken one.
TEST(JournalReader, DecodesEntitiesAndTellsACutOneFromABrokenOne)
{
    // The longest accepted reference has nine characters, '&' and ';' included: &#x000FF; passes
    // and &#x0000FF; with ten does not, although both mean 255. The limit applies to a reference
    // that does end: the 16 characters without ';' at the end of the input are still a cut file.
    const struct
    {
        const char* name;
        std::string text; // inside <report><tpId>
        std::string decoded;
        // Rows that give no ending expect a closed journal, and for the others decoded is not
        // looked at.
        JournalEnd end = JournalEnd::Closed;
    } cases[] = {
        {"the five", "&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
        {"decimal and hex", "&#65;&#x42;&#X43;&#228;&#xE4;", "ABC\xE4\xE4"},
        {"longest reference", "&#x000FF;&#000255;", "\xFF\xFF"},
        {"too long by one", "&#x0000FF;", "", JournalEnd::Broken},
        {"no ';' before the next tag", "&amp</tpId>", "", JournalEnd::Broken},
        {"';' only after the next tag", "&amp<x/>;", "", JournalEnd::Broken},
        {"';' far behind", "&ampampamp;", "", JournalEnd::Broken},
        {"unknown", "&nbsp;", "", JournalEnd::Broken},
        {"empty", "&;", "", JournalEnd::Broken},
        {"beyond one byte", "&#256;", "", JournalEnd::Broken},
        {"zero", "&#0;", "", JournalEnd::Broken},
        {"cut inside", "&am", "", JournalEnd::NotClosed},
        {"cut after a long run of letters", "&ampampampampamp", "", JournalEnd::NotClosed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool cut = c.end == JournalEnd::NotClosed;
        // A cut case gets no closing tags, so the input ends inside the entity itself. With them,
        // the same '&am' would run into a '<' and be Broken.
        JournalReader reader = JournalReader::FromText(kHead + "<report><tpId>" + c.text +
                                                       (cut ? "" : "</tpId></report></orkesa>"));
        const auto record = reader.Next();
        EXPECT_EQ(record.has_value(), c.end == JournalEnd::Closed) << reader.Problem();
        if (record) {
            // The fallback "?" matches no row, so a missing tpId cannot pass for an empty one.
            EXPECT_EQ(record->ChildText("tpId").value_or("?"), c.decoded);
        }
        // For a closed journal this call reads the closing tag, which settles End. For the other
        // endings it checks that the reader stays stopped after a failure.
        EXPECT_FALSE(reader.Next());
        EXPECT_EQ(reader.End(), c.end) << reader.Problem();
    }
}

// An element of 48 MiB of entities (journals are read up to 256 MiB), read whole and
// exactly. Each entity used to be closed by a search up to the next '<', which made the
// time grow with the square of the element: some 40 minutes for this one, against about
// a second now (figures in bench/README.md).
TEST(JournalReader, ReadsAnElementOfMillionsOfEntities)
{
    // Both spellings used below are five bytes long, which gives 50331648 / 5 = 10066329 entities.
    // An entity of another length would need the divisor and the reserve changed.
    constexpr std::size_t kEntities = (48u << 20) / 5;
    std::string text = kHead + "<transactionEncoded><itemListEncoded>";
    // Reserved once to avoid repeated regrowth; the 100 spare bytes cover the 79 of the closing
    // part.
    text.reserve(text.size() + kEntities * 5 + 100);
    for (std::size_t i = 0; i < kEntities; ++i)
        text += i % 2 ? "&amp;" : "&#60;";
    text += "</itemListEncoded></transactionEncoded><report><date>1</date></report></orkesa>";

    // Moved to avoid a second copy of the 48 MiB, so text must not be used after this.
    JournalReader reader = JournalReader::FromText(std::move(text));
    const auto record = reader.Next();
    ASSERT_TRUE(record.has_value()) << reader.Problem();
    const std::string decoded = record->ChildText("itemListEncoded").value_or("");
    ASSERT_EQ(decoded.size(), kEntities);
    EXPECT_EQ(decoded.substr(0, 4), "<&<&");
    // Odd positions are '&'. The number of entities is odd and starts with '<', so the
    // rounded-down half, 5033164, is the exact count.
    EXPECT_EQ(std::count(decoded.begin(), decoded.end(), '&'), static_cast<std::ptrdiff_t>(kEntities / 2));
    // A following record shows that the reader resumes at the right place after the huge element.
    const auto next = reader.Next();
    ASSERT_TRUE(next.has_value()) << reader.Problem();
    EXPECT_EQ(next->name, "report");
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.End(), JournalEnd::Closed);
}

// The module's name is Windows-1252 and may hold any byte a t1 value carries: each output
// converts it to UTF-8 exactly once and shows control characters, never passes them on.
TEST(VerifyOutput, ConvertsTheModuleNameOnceAndShowsControlCharacters)
{
    ReceiptCheck check;
    check.verdict = ReceiptVerdict::Valid;
    check.sale.date = "20261215";
    check.sale.time = "0813";
    check.sale.operatorId = "ich";
    // The length is given because the name holds a zero byte, at which a plain literal would end:
    // M, E4, 00, 1B, [, 2, J, X make 8.
    check.module.tpId = std::string("M\xE4\0\x1B[2JX", 8);
    check.module.tpIdNo = 1001;
    check.module.seqNo = 7;
    const std::string json = ReceiptJson(check);
    const std::string text = ReceiptText(check);
    const std::string page = VerifyPageHtml(check, PageLanguage::English);
    const struct
    {
        const char* name;
        // A reference to the strings above, which must therefore be declared before this table and
        // outlive it.
        const std::string& output;
        std::vector<std::string> has;
    } cases[] = {
        {"JSON",
         json,
         {"\"tpId\":\"M\xC3\xA4\\u0000\\u001b[2JX\"",
          "of module M\xC3\xA4\\u0000\\u001b[2JX 1001 verifies\""}},
        {"text", text, {"of module M\xC3\xA4??[2JX 1001 verifies\n", "ZEM id           M\xC3\xA4??[2JX\n"}},
        {"page",
         page,
         {"security module M\xC3\xA4\\u0000\\u001b[2JX 1001 verifies.",
          "<td>M\xC3\xA4\\u0000\\u001b[2JX</td>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& expected : c.has)
            EXPECT_NE(c.output.find(expected), std::string::npos) << expected << "\n" << c.output;
        EXPECT_TRUE(IsValidUtf8(c.output)) << c.output;
        // E4 becomes C3 A4 in UTF-8. Converting that again would turn C3 into C3 83, so this pair
        // gives a second conversion away.
        EXPECT_EQ(c.output.find("\xC3\x83"), std::string::npos) << "converted twice:\n" << c.output;
        EXPECT_EQ(c.output.find('\0'), std::string::npos);
        EXPECT_EQ(c.output.find('\x1B'), std::string::npos);
    }
}

TEST(VerifyOutput, EachOutputShowsEveryCharacterItsOwnWay)
{
    const struct
    {
        const char* name;
        std::string text;
        std::string json; // inside the quotes
        std::string html;
        std::string terminal;
    } cases[] = {
        {"plain", "K\xC3\xA4se \xE2\x82\xAC", "K\xC3\xA4se \xE2\x82\xAC", "K\xC3\xA4se \xE2\x82\xAC",
         "K\xC3\xA4se \xE2\x82\xAC"},
        {"markup", "<&'\">", "<&'\\\">", "&lt;&amp;&#39;&quot;&gt;", "<&'\">"},
        {"NUL and ESC", std::string("\0\x1B", 2), "\\u0000\\u001b", "\\u0000\\u001b", "??"},
        {"tab, line feed, DEL", "\t\n\x7F", "\\t\\n\\u007f", "\\u0009\\u000a\\u007f", "???"},
        {"C1 control (CSI)", "\xC2\x9B", "\\u009b", "\\u009b", "?"},
        {"a Windows-1252 byte", "\xE4", "\\ufffd", "\xEF\xBF\xBD", "?"},
        {"cut sequence", "a\xE2\x82", "a\\ufffd\\ufffd", "a\xEF\xBF\xBD\xEF\xBF\xBD", "a??"},
        {"overlong slash", "\xC0\xAF", "\\ufffd\\ufffd", "\xEF\xBF\xBD\xEF\xBF\xBD", "??"},
        {"surrogate", "\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "???"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // JsonString adds the surrounding quotes, which the table leaves out.
        EXPECT_EQ(JsonString(c.text), "\"" + c.json + "\"");
        EXPECT_EQ(HtmlEscape(c.text), c.html);
        EXPECT_EQ(TerminalSafe(c.text), c.terminal);
    }
}

TEST(VerifyOutput, AmountsRatesAndTerminalSafety)
{
    // Amounts are whole hundredths. -5 is the case to watch: -5 / 100 is 0 in integer arithmetic
    // and loses the sign, which has to be written separately.
    EXPECT_EQ(AmountText(0), "0.00");
    EXPECT_EQ(AmountText(149), "1.49");
    EXPECT_EQ(AmountText(-5), "-0.05");
    EXPECT_EQ(AmountText(-123456), "-1234.56");
    EXPECT_EQ(RateText(H("19 00")), "19.00 %");
    EXPECT_EQ(RateText(H("07 00")), "7.00 %");
    // A single byte 00 is still a rate of zero, but an empty value means that none was given, and
    // the two must read differently.
    EXPECT_EQ(RateText(H("00")), "0.00 %");
    EXPECT_EQ(RateText({}), "no rate");
    // Only the control characters are replaced, one '?' each; the rest of the escape sequence
    // stays visible as text.
    EXPECT_EQ(TerminalSafe("a\x1B[2Jb\n"), "a?[2Jb?");
}

} // namespace
} // namespace kasse
