// What a message asks of a launcher, once its payload has been read.
#pragma once

#include <optional>
#include <string>

namespace bridge {

enum class Action { Left, Right, Up, Down, LeftUp, RightUp, LeftDown, RightDown, Stop, Fire, Park, Aim };

// The word a payload names an action by ("left-up", "aim", ...).
const char* ActionWord(Action action);
std::optional<Action> ActionFromWord(const std::string& word);
// The eight directions: these keep the turret going until a stop.
bool IsMove(Action action);

struct Command {
    Action action = Action::Stop;
    long forMs = 0;                     // a move that stops by itself after this long; 0: open-ended
    std::string target;                 // aim: the stored target's name
    bool fireAfterAim = false;          // aim: fire once there
    std::optional<std::string> request; // the sender's tag, echoed in results
};

} // namespace bridge
