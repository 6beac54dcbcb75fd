/*
 * Translates an English reason into German by cutting it into known phrases from left to right. At
 * each position GermanReason tries the whole table, keeps the phrase that covers the most text,
 * appends its German form with the numbers and tags put in, and goes on behind it. Match does the
 * comparing and collects the slot values, Filled puts them into the German pattern. One stretch
 * without a phrase makes the whole translation none.
 */
#include "reason_text.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kasse {

namespace {

// "#" stands for a number, "$" for an element tag (two hex digits); the German form takes
// them in the same order.
struct Phrase
{
    std::string_view english;
    std::string_view german;
};

// The English side has to equal the wording of the checks character for character, blanks at
// either end included, since the pieces are joined without separators. When a message changes
// there, its phrase changes here, or GermanReason gives none for it. No phrase may be empty: it
// would match with length 0 and the loop in GermanReason would not move on.
constexpr std::array kPhrases = {
    // receipt_check.cpp
    Phrase{"the input is longer than # characters", "die Eingabe ist l\u00e4nger als # Zeichen"},
    Phrase{"the URL carries no t1 value", "die Adresse enth\u00e4lt keinen Wert t1"},
    Phrase{"the t1 value is empty", "der Wert t1 ist leer"},
    Phrase{"a broken %-escape in the t1 value", "eine besch\u00e4digte %-Kodierung im Wert t1"},
    Phrase{" (the answer starts at byte #)", " (die Antwort des Moduls beginnt an Byte #)"},
    // core/base_codec.cpp
    Phrase{"the Base64 text has # characters, not a multiple of four: it was cut short or extended",
           "der Base64-Text hat # Zeichen, kein Vielfaches von vier: er wurde gek\u00fcrzt oder "
           "verl\u00e4ngert"},
    Phrase{"the Base64 text has an unexpected character at position #",
           "der Base64-Text hat an Stelle # ein Zeichen, das nicht hineingeh\u00f6rt"},
    Phrase{"the Base64 text does not end as an encoder ends it (position #)",
           "der Base64-Text endet nicht, wie ein Kodierer ihn beendet (Stelle #)"},
    // protocol/tlv.cpp
    Phrase{"element bounds outside the data", "Elementgrenzen au\u00dferhalb der Daten"},
    Phrase{" has no length byte", " hat kein L\u00e4ngenbyte"},
    Phrase{" needs # bytes, # remain", " braucht # Bytes, es bleiben #"},
    // protocol/record_readers.cpp
    Phrase{"element $ at byte #", "Element $ an Byte #"},
    Phrase{"element $ is missing", "Element $ fehlt"},
    Phrase{"request: ", "Anfrage: "},
    Phrase{"response: ", "Antwort des Moduls: "},
    Phrase{"inside ", "in "},
    Phrase{" in ", " in "},
    Phrase{"unknown ", "unbekanntes "},
    Phrase{": ", ": "},
    Phrase{" is out of order or repeated", " steht an falscher Stelle oder doppelt"},
    Phrase{" is not sent by this module generation", " wird von dieser Modulgeneration nicht gesendet"},
    Phrase{" is no calendar date", " ist kein Kalenderdatum"},
    Phrase{" is no time of day", " ist keine Uhrzeit"},
    Phrase{" is no packed amount", " ist kein gepackter Betrag"},
    Phrase{" is below zero; the cancelled turnover counts as a positive number",
           " ist kleiner als null; der stornierte Umsatz z\u00e4hlt positiv"},
    Phrase{" is no number of one to four bytes", " ist keine Zahl aus ein bis vier Bytes"},
    Phrase{" is no packed rate", " ist kein gepackter Steuersatz"},
    Phrase{" is no operator name of 1 to 16 characters from \"!\" to \"~\"",
           " ist kein Bedienername aus 1 bis 16 Zeichen von \"!\" bis \"~\""},
    Phrase{" is no 20-byte digest", " ist kein Pr\u00fcfwert aus 20 Bytes"},
    Phrase{" is no currency", " ist keine W\u00e4hrung"},
    Phrase{" is a marker and carries no value", " ist ein Kennzeichen und tr\u00e4gt keinen Wert"},
    Phrase{" names no module", " nennt kein Modul"},
    Phrase{" holds # bytes, a signature has 48", " hat # Bytes, eine Signatur hat 48"},
    // sale_elements.cpp
    Phrase{"the data carries no answer of the module (no element C4)",
           "die Daten enthalten keine Antwort des Moduls (kein Element C4)"},
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Capitals only: a tag written as "c4" does not fill a "$" slot.
bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'F');
}

// The phrase at the start of `text`: how far it reaches and what its slots hold.
std::optional<std::size_t> Match(std::string_view pattern, std::string_view text,
                                 std::vector<std::string>& slots)
{
    // On success `at` is the number of characters of `text` covered; text left over behind the
    // pattern is no failure, as the next phrase starts there. Slots may be partly filled when the
    // match fails, so the caller passes a fresh vector each time.
    std::size_t at = 0;
    for (const char p : pattern) {
        // Takes the whole run of digits and needs at least one. " needs 12 bytes, 3 remain" fills
        // the slots with 12 and 3.
        if (p == '#') {
            const std::size_t start = at;
            while (at < text.size() && IsDigit(text[at]))
                ++at;
            if (at == start)
                return std::nullopt;
            slots.emplace_back(text.substr(start, at - start));
        } else if (p == '$') {
            if (at + 2 > text.size() || !IsHexDigit(text[at]) || !IsHexDigit(text[at + 1]))
                return std::nullopt;
            slots.emplace_back(text.substr(at, 2));
            at += 2;
        } else {
            if (at >= text.size() || text[at] != p)
                return std::nullopt;
            ++at;
        }
    }
    return at;
}

// Slot values are copied as they are and not searched for placeholders again. A placeholder
// without a slot left stays in the text as a plain character.
std::string Filled(std::string_view pattern, const std::vector<std::string>& slots)
{
    std::string out;
    std::size_t next = 0;
    for (const char p : pattern) {
        if ((p == '#' || p == '$') && next < slots.size())
            out += slots[next++];
        else
            out += p;
    }
    return out;
}

} // namespace

std::optional<std::string> GermanReason(std::string_view english)
{
    std::string german;
    for (std::size_t at = 0; at < english.size();) {
        // The longest phrase that fits, so that "element C4 at byte 9" wins over ": ".
        std::optional<std::size_t> best;
        std::string form;
        for (const Phrase& phrase : kPhrases) {
            std::vector<std::string> slots;
            const auto reach = Match(phrase.english, english.substr(at), slots);
            // Strictly longer, so of two phrases with the same reach the earlier one in the table
            // stays.
            if (reach && (!best || *reach > *best)) {
                best = reach;
                form = Filled(phrase.german, slots);
            }
        }
        // A half-translated sentence is not handed out.
        if (!best)
            return std::nullopt;
        german += form;
        // "unknown element C4 at byte 9" takes two rounds: "unknown " covers 8 characters, then
        // "element C4 at byte 9" covers 20, and the result is "Unbekanntes Element C4 an Byte 9".
        at += *best;
    }
    // The sentence starts with a capital, as the English one does not.
    if (!german.empty() && german[0] >= 'a' && german[0] <= 'z')
        german[0] = static_cast<char>(german[0] - 'a' + 'A');
    return german;
}

} // namespace kasse
