#pragma once

// The pages of the verification web server: the result of one receipt check as a small
// self-contained HTML page (no scripts, no outside resources), in German or English, and
// the error pages. Every text that comes from the URL or the receipt is escaped here.

#include "books_check.h"
#include "receipt_check.h"

#include <span>
#include <string>
#include <string_view>

namespace kasse {

enum class PageLanguage
{
    German,
    English,
};

// The receipt's own words for what the page shows, numbered as in the register's language
// file, so that the page names each value as the customer's receipt does.
struct ReceiptWord
{
    int number;
    const char* german;
    const char* english;
};
std::span<const ReceiptWord> ReceiptWords();

// German when the header ranks German above English (q-values honoured; the earlier of
// two equal ones wins), else English.
PageLanguage PreferredLanguage(std::string_view acceptLanguage);

// &, <, >, " and ' as entities; control characters (C1 too) shown as \u00XX, a byte that
// starts no character as U+FFFD.
std::string HtmlEscape(std::string_view utf8);

// 200 for a receipt that could be checked (whatever the verdict), 400 for malformed input.
int VerifyHttpStatus(const Result<ReceiptCheck>& check);

// With `books`, the archive's word on the sale stands below the signature's verdict.
std::string VerifyPageHtml(const Result<ReceiptCheck>& check, PageLanguage language,
                           const BooksCheck* books = nullptr);

// 400 (the request is too long or unreadable), 404, 405; other codes get a general page.
std::string ErrorPageHtml(int status, PageLanguage language);

} // namespace kasse
