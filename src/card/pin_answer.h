#pragma once

// What a module said to a transport PIN: activated, refused with the tries it has left
// (63 Cx), or blocked for good (69 83).

#include <cstdint>
#include <optional>
#include <string>

namespace kasse {

struct PinAnswer
{
    bool activated = false;
    // Tries left after a wrong PIN; none when the module did not say.
    std::optional<int> triesLeft;
    // No PIN is taken any more: the last try went wrong, or the module was blocked already.
    bool blocked = false;
    // The module answered and did not take the PIN (not: the activation was never sent).
    bool refused = false;
    // Why the activation failed, for the operator (Windows-1252); when activated, a
    // journal failure the operator must still hear of, else empty.
    std::string message;
    // The same in UTF-8 with every letter of the language file, for the screen.
    std::string screenMessage;

    explicit operator bool() const { return activated; }
};

// The refusal an activation's status word stands for.
inline PinAnswer ReadPinRefusal(std::uint16_t statusWord)
{
    constexpr std::uint16_t kWrongPin = 0x63C0;
    constexpr std::uint16_t kBlocked = 0x6983;
    PinAnswer answer;
    answer.refused = true;
    if ((statusWord & 0xFFF0) == kWrongPin) {
        answer.triesLeft = statusWord & 0x000F;
        answer.blocked = *answer.triesLeft == 0;
    } else if (statusWord == kBlocked) {
        answer.triesLeft = 0;
        answer.blocked = true;
    }
    return answer;
}

} // namespace kasse
