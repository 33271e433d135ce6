/*
 * Holds one fixed table that pairs each command name with the flags it sends and whether it is a
 * movement, and finds entries in it by a linear scan.
 */
#include "NamedCommands.h"

namespace korvel::tools {

// Built on the first call and never changed afterwards, so the pointers FindCommand hands out into
// it stay valid.
const std::vector<NamedCommand>& NamedCommands()
{
    // clang-format off
    //                                                left   right  up     down   fire
    static const std::vector<NamedCommand> commands = {
        {"left",       {true,  false, false, false, false}, true},
        {"right",      {false, true,  false, false, false}, true},
        {"up",         {false, false, true,  false, false}, true},
        {"down",       {false, false, false, true,  false}, true},
        {"left-up",    {true,  false, true,  false, false}, true},
        {"right-up",   {false, true,  true,  false, false}, true},
        {"left-down",  {true,  false, false, true,  false}, true},
        {"right-down", {false, true,  false, true,  false}, true},
        {"stop",       {false, false, false, false, false}, false},
        {"fire",       {false, false, false, false, true},  false},
    };
    // clang-format on
    return commands;
}

const NamedCommand* FindCommand(std::string_view name)
{
    for (const NamedCommand& command : NamedCommands()) {
        // Compares the whole text, so "left" does not match "left-up", and "Left" matches nothing.
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

} // namespace korvel::tools
