// A target as a user writes it, and the launchers it names right now.
#pragma once

#include "AttachedLaunchers.h"
#include "Outcome.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::tools {

struct Target {
    enum class Kind {
        Index,      // "0".."127": position in enumeration order
        All,        // "all"
        PortPath,   // "1-1.4"
        BusAddress, // "001/003" (leading zeros optional)
    };
    Kind kind = Kind::Index;
    int index = 0;
    std::string portPath;
    LauncherId id;
    std::string text; // as written, for messages
};

// The highest position a target may name (the exports' MAX_LAUNCHERS - 1);
// launchers past it are reached by port path or BUS/ADDR.
constexpr int kMaxIndex = 127;

// nullopt for anything else; *why (when given) then says what a target is.
std::optional<Target> ParseTarget(std::string_view text, std::string* why = nullptr);

struct Resolution {
    Outcome outcome = Outcome::Ok; // or NoSuchLauncher, with a message
    std::vector<AttachedLauncher> launchers;
    std::string message;
};

// The launchers target names among these, in their order. Resolve once and
// send everything, the stop included, to what it gives.
Resolution Resolve(const Target& target, const std::vector<AttachedLauncher>& attached);

// The same against a fresh ListLaunchers().
Resolution Resolve(const Target& target);

} // namespace korvel::tools
