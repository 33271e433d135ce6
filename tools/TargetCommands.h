// korvelctl's park, aim and target commands.
#pragma once

#include <cstdio>
#include <string_view>

namespace korvel::tools {

bool IsTargetCommand(std::string_view word); // park, aim, target

// Runs the command line whose command word is one of those; returns the exit
// status. quiet: no messages on stderr.
int RunTargetCommand(int argc, char** argv, bool quiet);

// lead begins the first line: "usage: " or the indent of a following one.
void PrintTargetUsage(FILE* out, const char* lead = "       ");
void PrintTargetHelp(FILE* out);

} // namespace korvel::tools
