/*
 * Maps actions to words and back through one table indexed by the enum's value.
 */
#include "Command.h"

#include <iterator>

namespace bridge {

namespace {
constexpr const char* kWords[] = {"left",      "right",      "up",   "down", "left-up", "right-up",
                                  "left-down", "right-down", "stop", "fire", "park",    "aim"};
// Catches a word added without its action while Aim stays last; the order is not checked.
static_assert(std::size(kWords) == static_cast<std::size_t>(Action::Aim) + 1);
} // namespace

const char* ActionWord(Action action)
{
    return kWords[static_cast<std::size_t>(action)];
}

std::optional<Action> ActionFromWord(const std::string& word)
{
    for (std::size_t i = 0; i < std::size(kWords); ++i) {
        if (word == kWords[i]) {
            return static_cast<Action>(i);
        }
    }
    return std::nullopt;
}

bool IsMove(Action action)
{
    // Relies on the eight directions standing first in the enum.
    return action <= Action::RightDown;
}

} // namespace bridge
