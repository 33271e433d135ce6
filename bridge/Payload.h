// Reads the payload of a set message: a command word or a small JSON object.
#pragma once

#include "Command.h"

#include <cstddef>
#include <optional>
#include <string>

namespace bridge {

constexpr std::size_t kMaxPayload = 1024;
constexpr long kMaxForMs = 3600L * 1000;

struct ParsedPayload {
    std::optional<Command> command;     // empty when the payload is refused
    std::string problem;                // why it was refused
    std::optional<std::string> request; // the request tag, when one could be read even so
    std::string word;                   // the command word as sent, when there was one
};

ParsedPayload ParsePayload(const std::string& payload);

} // namespace bridge
