/*
 * Turns the digest and signature bytes into receipt lines: GroupedBase32 makes the text, and
 * AppendReceiptText splits the signature's text at the line breaks put in there, while the digest
 * stays on one line.
 */
#include "receipt_text.h"

#include "core/base_codec.h"
#include "record_texts.h"

namespace kasse {

std::string GroupedBase32(const Bytes& bytes, bool breakLines)
{
    const std::string plain = Base32Encode(bytes);
    std::string out;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        out.push_back(plain[i]);
        const std::size_t count = i + 1;
        // Stops before a separator could follow the last character. 20 bytes give 32 characters:
        // six groups of five and a last group of two, 38 with the dashes.
        if (count == plain.size())
            break;
        if (count % 5 == 0)
            out.push_back('-');
        if (breakLines && count % 30 == 0)
            out.push_back('\n');
    }
    return out;
}

void AppendReceiptText(Receipt& receipt, std::string_view text)
{
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        receipt.AppendLine(
            std::string(text.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

void DigestReceiptText(Receipt& receipt, const LangTable& lang, const Bytes& digest, bool secText, bool force)
{
    if (!secText && !force)
        return;
    receipt.AppendLine(lang.LangText(text::kDigestShown));
    receipt.AppendLine(GroupedBase32(digest, false));
}

void SignatureReceiptText(Receipt& receipt, const LangTable& lang, const Bytes& signature, bool secText,
                          bool force)
{
    const bool shown = secText || force;
    if (shown)
        receipt.AppendLine(lang.LangText(text::kSignature));
    // Stands outside the test of shown: with neither option set, a missing signature still gives
    // its line, only without the heading.
    if (signature.empty()) {
        receipt.AppendLine("\t" + lang.LangText(text::kNoSignature));
        return;
    }
    if (shown)
        AppendReceiptText(receipt, GroupedBase32(signature, true));
}

} // namespace kasse
