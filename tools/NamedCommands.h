// The commands our tools take by name, and the flags each sends.
#pragma once

#include "TransferCommand.h"

#include <string_view>
#include <vector>

namespace korvel::tools {

struct NamedCommand {
    const char* name; // "left", "right-up", "stop", "fire", ...
    LauncherFlags flags;
    bool moves; // a movement: goes on until a stop, so it may be timed
};

// left right up down left-up right-up left-down right-down stop fire
const std::vector<NamedCommand>& NamedCommands();

// nullptr when there is no command of that name (names are lower case).
const NamedCommand* FindCommand(std::string_view name);

} // namespace korvel::tools
