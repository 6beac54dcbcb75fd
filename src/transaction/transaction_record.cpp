/*
 * Renders one sale's record into journal texts, monitor lines, receipt text and the URL payload,
 * and passes the journal texts on in two steps. The request parts open XML elements that the
 * answer parts close, so a journal record is well formed only once both steps have run.
 * WriteRequest therefore comes after SetDigest, whose value it traces and journals, and Commit
 * comes after SetAnswer if there was an answer. A record without an answer is still closed and
 * shown, only without signature data.
 */
#include "transaction_record.h"

#include "core/base_codec.h"
#include "core/message_texts.h"
#include "item_list.h"
#include "journal/record_xml.h"
#include "protocol/hex.h"
#include "receipt_text.h"
#include "record_texts.h"

namespace kasse {

// The encoded list and its XML are taken as values here, so items added to the ItemList later do
// not reach the record.
TransactionRecord::TransactionRecord(const ItemList& items, const ContainerAccumulators& containers,
                                     const SaleSettings& settings, const LangTable& lang)
    : itemList(items.Encoded()), itemXml(items.Xml()), request(containers, settings, lang)
{
}

void TransactionRecord::SetDigest(Bytes itemListDigest)
{
    digest = std::move(itemListDigest);
    // Passes the member, because the parameter has already been moved from.
    request.SetDigest(digest);
}

void TransactionRecord::SetAnswer(Bytes answerData, TransactionResponse read, const LangTable& lang)
{
    answer = std::move(answerData);
    response = std::move(read);
    // Read from the stored response for the same reason: the parameter no longer holds the data.
    answerFields = TransactionAnswerFields(response, lang);
}

std::string EncodedRequestPart(const TransactionRecord& record)
{
    // Leaves transactionEncoded open; EncodedAnswerPart closes it.
    return "<transactionEncoded><itemListEncoded>" + Base64Encode(record.itemList) + "</itemListEncoded>";
}

std::string EncodedAnswerPart(const TransactionRecord& record)
{
    // Without an answer the S record keeps the item list alone: the request is written only
    // together with its response.
    if (!record.answer)
        return "</transactionEncoded>";
    // The request as built, whatever the debug window sent.
    return "<transactionRequest>" + Base64Encode(record.request.Data()) +
           "</transactionRequest><transactionResponse>" + Base64Encode(*record.answer) +
           "</transactionResponse></transactionEncoded>";
}

std::string PlainRequestPart(const TransactionRecord& record)
{
    std::string text = "<transaction>";
    // Head ends just before the digest and Tail begins with it, so the item list stands directly
    // before its own digest. The transaction element stays open for PlainAnswerPart.
    AppendRecordXml(text, record.request.Head());
    text += "<itemList>";
    text += record.itemXml;
    text += "</itemList>";
    AppendRecordXml(text, record.request.Tail());
    return text;
}

std::string PlainAnswerPart(const TransactionRecord& record)
{
    std::string text;
    if (record.answer)
        AppendRecordXml(text, record.answerFields);
    return text + "</transaction>";
}

Cp1252 SecurityBlock(const TransactionRecord& record)
{
    Cp1252 block = SecurityLines(record.request.Fields());
    if (record.answer)
        block += SecurityLines(record.answerFields);
    return block;
}

Bytes UrlPayload(const TransactionRecord& record)
{
    if (!record.answer)
        return {};
    Bytes payload = record.request.Data();
    // The answer follows the request with no separator: 120 bytes of request and 80 of answer give
    // 200 bytes, the answer starting at offset 120.
    payload.insert(payload.end(), record.answer->begin(), record.answer->end());
    return payload;
}

namespace {

// Both parts into the record being built; the first refused write, if any.
Status WriteParts(RecordJournal& journal, std::string_view sPart, std::string_view lPart)
{
    RecordText text(journal);
    text.Write(kJournalS, sPart);
    text.Write(kJournalL, lPart);
    return text.Written();
}

} // namespace

Status JournalRecordWriter::Begin(std::string_view sPart, std::string_view lPart)
{
    Status taken = WriteParts(m_journal, sPart, lPart);
    // The disk can fill up while the pair is open; the room is taken before the module is asked.
    if (taken)
        taken = m_journal.ReserveRecord(kAnswerJournalRoom);
    // Reached by a refused write as well as by missing room, so a part already taken does not stay
    // behind as a half-open record.
    if (!taken)
        m_journal.DiscardRecord();
    return taken;
}

Status JournalRecordWriter::Commit(std::string_view sPart, std::string_view lPart)
{
    const Status written = WriteParts(m_journal, sPart, lPart);
    // The commit runs even when a write was refused. Its own failure is the one returned; the
    // write's is returned only if the commit succeeded.
    Status committed = m_journal.CommitRecord();
    if (committed)
        committed = written;
    return committed;
}

// The journal, monitor and language table are held by reference and must outlive the writer.
TransactionRecordWriter::TransactionRecordWriter(RecordJournal& journal, FunkMonSink& monitor,
                                                 const LangTable& lang)
    : m_journal(journal), m_monitor(monitor), m_lang(lang)
{
}

void TransactionRecordWriter::TraceItemList(const TransactionRecord& record)
{
    m_monitor.FunkMonLine(m_lang.LangText(text::kTransaction));
    TraceFields(record.request.Head(), TraceLayout::LinePerField, m_monitor);
    // The item list's hex is the longest line of a sale: made in one piece.
    const std::string& label = m_lang.LangText(text::kItemList);
    std::string line;
    // Three characters for the tab, colon and blank, and three for each byte: a label of 9
    // characters and 100 bytes reserve 312. The size only spares reallocations; the text does not
    // depend on it.
    line.reserve(label.size() + 3 + 3 * record.itemList.size());
    line += '\t';
    line += label;
    line += ": ";
    AppendHexText(line, record.itemList);
    m_monitor.FunkMonLine(line);
}

Status TransactionRecordWriter::WriteRequest(const TransactionRecord& record)
{
    m_monitor.FunkMonLine("\t" + m_lang.LangText(text::kItemListDigest) + ": " +
                          BytesToHexText(record.digest));
    TraceFields(record.request.Tail(), TraceLayout::LinePerField, m_monitor);
    // The monitor lines above are already out at this point, so they stay visible when the journal
    // refuses.
    if (const Status begun = m_journal.Begin(EncodedRequestPart(record), PlainRequestPart(record)); !begun)
        return Status::Failure("The sale cannot be journalled, so it is not signed: " + begun.error(),
                               {msg::kNotJournalled, {begun.error()}});
    return {};
}

Status TransactionRecordWriter::Commit(const TransactionRecord& record)
{
    return m_journal.Commit(EncodedAnswerPart(record), PlainAnswerPart(record));
}

void TransactionRecordWriter::ShowOnReceipt(const TransactionRecord& record, Receipt& receipt,
                                            const ReceiptOptions& options)
{
    DigestReceiptText(receipt, m_lang, record.digest, options.secText, false);
    if (record.answer)
        SignatureReceiptText(receipt, m_lang, record.response.signature, options.secText, false);
    AppendReceiptText(receipt, SecurityBlock(record));
}

Result<std::string> TransactionRecordWriter::VerifyUrl(const TransactionRecord& record, QrPayload& payload,
                                                       std::string_view verifyAddress)
{
    // Clears what an earlier sale left in the payload before this one is appended.
    payload.QrPayloadReset();
    const Status fits = payload.QrPayloadAppend(UrlPayload(record));
    // Nothing of this sale, or all of it: a URL without the answer could never be checked.
    std::string url = payload.BuildVerifyUrl(verifyAddress);
    // Tested only after BuildVerifyUrl has run, so a refused payload goes through that call too
    // and its URL is then dropped.
    if (!fits)
        return Result<std::string>::FailureOf(fits);
    return url;
}

} // namespace kasse
