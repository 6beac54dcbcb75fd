/*
 * Looks a receipt's sale up in the archive and tells whether the books hold it, hold it with
 * altered data or hold another record under its number. CheckBooks first narrows the modules
 * claiming the identity to those whose certificate verifies the receipt, then picks one record,
 * and takes the neighbouring numbers, file and items from that choice. AddArchiveCertificates
 * feeds archived certificates into a store for signature checks. Undecodable certificates and item
 * lists are passed over, while a failing store call is handed to the caller.
 */
#include "receipt_books.h"

#include "core/base_codec.h"
#include "core/json_writer.h"
#include "core/numbers.h"
#include "verify/record_leaves.h"

#include <algorithm>
#include <charconv>

namespace kasse {

namespace {

// "1999" gives 1999; text that does not start with a number, or one too large for 64 bits, leaves
// 0.
std::int64_t Cents(const std::string& text)
{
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
        // "itemList/item2/name" splits into the item "itemList/item2" and the field "name"; a
        // change in the first part starts a new item.
        const std::size_t slash = leaf.path.rfind('/');
        const std::string item = leaf.path.substr(0, slash);
        const std::string field = leaf.path.substr(slash + 1);
        if (item != current) {
            items.emplace_back();
            current = item;
        }
        BookedItem& b = items.back();
        // A repeated field overwrites the earlier one, but fields starting with "price" add up:
        // 250 and 100 make 350 cents.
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
    const ArchiveModule identity{FromJournalText(receipt.module.tpId), receipt.module.tpIdNo};
    BooksCheck books;
    books.seqNo = receipt.module.seqNo;
    // The receipt's own module among those that claim its identity: the one whose
    // certificate verifies it; all of them when none does.
    auto modules = store.ModulesOf(identity);
    if (!modules)
        return R::FailureOf(modules);
    std::vector<std::int64_t> own;
    std::vector<std::int64_t> all;
    for (const ArchivedModule& m : *modules) {
        all.push_back(m.id);
        if (modules->size() < 2)
            break; // no other module to tell it from
        const auto der = Base64DecodeStrict(m.certificate);
        if (!der)
            continue;
        const auto certificate = ModuleCertificate::FromDer(*der);
        if (certificate && certificate->Verifies(receipt.signedData, receipt.module.signature))
            own.push_back(m.id);
    }
    // With a single module `own` stays empty and the scope is that module, its certificate never
    // tried.
    const std::vector<std::int64_t>& scope = own.empty() ? all : own;
    const auto inScope = [&](const ArchivedRecord& r) {
        return r.moduleId && std::find(scope.begin(), scope.end(), *r.moduleId) != scope.end();
    };
    auto records = store.Transactions(identity, books.seqNo);
    if (!records)
        return R::FailureOf(records);
    const std::string signature = BytesToHex(receipt.module.signature);
    const ArchivedRecord* shown = nullptr;
    // A matching signature counts in whichever module of this identity it is found; the scope
    // matters only for the fallback below. `shown` points into `records`, which must therefore
    // stay unchanged until the end.
    for (const ArchivedRecord& r : *records) {
        if (r.signature == signature) {
            shown = &r;
            // The signature alone is copied easily: a receipt whose data it does not sign
            // is not the sale in the books, whose lines are shown beside it.
            books.verdict = receipt.verdict == ReceiptVerdict::InvalidSignature ? BooksVerdict::Altered
                                                                                : BooksVerdict::InBooks;
            break;
        }
    }
    // Without a match, the first record in scope stands for the number; later ones leave it in
    // place.
    for (const ArchivedRecord& r : *records) {
        if (!shown && inScope(r)) {
            shown = &r;
            books.verdict = BooksVerdict::Different;
        }
    }
    // Once a record is chosen only its own module is asked, so numbers of another module with the
    // same identity do not pass for neighbours.
    auto neighbours =
        store.Neighbours(shown && shown->moduleId ? std::vector{*shown->moduleId} : scope, books.seqNo);
    if (!neighbours)
        return R::FailureOf(neighbours);
    books.before = neighbours->before;
    books.after = neighbours->after;
    // Neighbours are enough to know the module, even when this very number was not handed in.
    books.moduleKnown = shown || books.before || books.after;
    if (shown) {
        auto pair = store.Pair(shown->pairId);
        if (!pair)
            return R::FailureOf(pair);
        books.file = *pair ? (*pair)->sFile : std::string();
        books.record = shown->index;
        books.recordVerdict = shown->verdict;
        // The lines of a different record would say nothing about this receipt, so the items stay
        // empty then.
        if (books.verdict != BooksVerdict::Different)
            books.items = BookedItems(shown->items);
    }
    return books;
}

// Succeeds even when nothing could be added; only a failed lookup is a failure.
Status AddArchiveCertificates(ArchiveStore& store, const ArchiveModule& module,
                              CertificateStore& certificates)
{
    auto stored = store.ModulesOf(module);
    if (!stored)
        return Status::FailureOf(stored);
    for (const ArchivedModule& m : *stored) {
        const auto der = Base64DecodeStrict(m.certificate);
        if (!der)
            continue;
        if (auto certificate = ModuleCertificate::FromDer(*der))
            certificates.AddForModule(*certificate, module.tpId, std::to_string(module.tpIdNo), "archive");
    }
    return {};
}

} // namespace kasse
