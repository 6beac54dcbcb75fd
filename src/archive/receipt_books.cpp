/*
 * Decodes a stored item list into items with summed prices, compares a receipt with the archived
 * records of its module and sequence number, and loads a module's archived certificates into a
 * certificate store. CheckBooks asks the store for records, then neighbours, then the file pair of
 * the record it settled on, and returns the first failure. It calls BookedItems only when the
 * signatures agree.
 */
#include "receipt_books.h"

#include "core/amounts.h"
#include "core/base_codec.h"
#include "verify/json_writer.h"
#include "verify/record_leaves.h"

#include <charconv>

namespace kasse {

namespace {

std::int64_t Cents(const std::string& text)
{
    // Starts at 0 because from_chars leaves it untouched when it reads no number; such a price
    // adds nothing.
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

std::vector<BookedItem> BookedItems(const std::string& itemsBase64)
{
    std::vector<BookedItem> items;
    const auto bytes = Base64DecodeStrict(itemsBase64);
    if (!bytes)
        return items;
    const auto leaves = ItemLeaves(*bytes);
    if (!leaves)
        return items;
    // Leaves come as itemList/itemN/field, items in order.
    std::string current;
    for (const Leaf& leaf : *leaves) {
        // The last slash parts item from field: itemList/item0/qnt gives itemList/item0 and qnt. A
        // change in the first part starts a new item, so the leaves of one item must stand
        // together.
        const std::size_t slash = leaf.path.rfind('/');
        const std::string item = leaf.path.substr(0, slash);
        const std::string field = leaf.path.substr(slash + 1);
        if (item != current) {
            items.emplace_back();
            current = item;
        }
        // Fields starting with "price" add up: 150 and 50 in one item make 200 cents.
        BookedItem& b = items.back();
        if (field == "qnt")
            b.quantity = leaf.text;
        else if (field == "unit")
            b.unit = leaf.text;
        else if (field == "name")
            b.name = leaf.text;
        else if (field.rfind("price", 0) == 0)
            b.cents += Cents(leaf.text);
    }
    return items;
}

Result<BooksCheck> CheckBooks(ArchiveStore& store, const ReceiptCheck& receipt)
{
    using R = Result<BooksCheck>;
    const ArchiveModule module{FromJournalText(receipt.module.tpId), receipt.module.tpIdNo};
    BooksCheck books;
    books.seqNo = receipt.module.seqNo;
    auto records = store.Transactions(module, books.seqNo);
    if (!records)
        return R::Failure(records.error());
    auto neighbours = store.Neighbours(module, books.seqNo);
    if (!neighbours)
        return R::Failure(neighbours.error());
    books.before = neighbours->before;
    books.after = neighbours->after;
    // A module also counts as known when only a neighbouring number was found.
    books.moduleKnown = !records->empty() || books.before || books.after;
    const std::string signature = BytesToHex(receipt.module.signature);
    const ArchivedRecord* shown = nullptr;
    for (const ArchivedRecord& r : *records) {
        if (r.signature == signature) {
            shown = &r;
            books.verdict = BooksVerdict::InBooks;
            break;
        }
    }
    // No signature agreed, so the first record stands for the number. Without records the verdict
    // keeps its initial value and no file is looked up.
    if (!shown && !records->empty()) {
        shown = &records->front();
        books.verdict = BooksVerdict::Different;
    }
    if (shown) {
        auto pair = store.Pair(shown->pairId);
        if (!pair)
            return R::Failure(pair.error());
        books.file = *pair ? (*pair)->sFile : std::string();
        books.record = shown->index;
        books.recordVerdict = shown->verdict;
        if (books.verdict == BooksVerdict::InBooks)
            books.items = BookedItems(shown->items);
    }
    return books;
}

Status AddArchiveCertificates(ArchiveStore& store, const ArchiveModule& module,
                              CertificateStore& certificates)
{
    auto stored = store.Certificates(module);
    if (!stored)
        return Status::Failure(stored.error());
    for (const std::string& text : *stored) {
        const auto der = Base64DecodeStrict(text);
        // An entry that does not decode or parse is skipped so that the others still get added.
        if (!der)
            continue;
        if (auto certificate = ModuleCertificate::FromDer(*der))
            certificates.AddForModule(*certificate, module.tpId, std::to_string(module.tpIdNo), "archive");
    }
    return {};
}

} // namespace kasse
