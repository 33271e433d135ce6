// The command lines of korvelctl's park, aim and target commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvel::tools {

struct TargetCommandLine {
    // "park", "aim", "target set", "target list", "target remove", "target record"
    std::string verb;
    std::vector<std::string> operands; // after the verb, in order
    std::optional<long> parkMs;
    std::string launcher; // --launcher's port path
    bool fire = false;
    bool json = false;
    bool help = false; // --help anywhere: nothing else counts
};

// argv as main has it. False for a malformed line, with *error saying what is wrong.
bool ParseTargetCommandLine(int argc, char** argv, TargetCommandLine* line, std::string* error);

} // namespace korvel::tools
