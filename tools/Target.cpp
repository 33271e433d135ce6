/*
 * Turns the text a user writes for a launcher into a Target, and matches a Target against the
 * launchers attached. ParseTarget sorts the text by its shape: the word "all", digits alone,
 * something with a slash, or a port path. Resolve then copies the matching entries out of a list,
 * or answers NoSuchLauncher with a message. Its one-argument form lists the launchers afresh at
 * each call, so two calls can give different answers.
 */
#include "Target.h"

#include <cstdlib>

namespace korvel::tools {

namespace {

bool AllDigits(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// 1 to maxDigits decimal digits, no sign, within [low, high].
bool ParseNumber(std::string_view text, std::size_t maxDigits, int low, int high, int* value)
{
    // The length check keeps atoi within int, as the callers here allow three digits at most. It
    // counts leading zeros too, so "0001" is refused. *value is written before the range check, so
    // it means nothing when the result is false.
    if (!AllDigits(text) || text.size() > maxDigits) {
        return false;
    }
    *value = std::atoi(std::string(text).c_str());
    return *value >= low && *value <= high;
}

// "1-1", "2-1.4.3": bus, dash, ports joined by dots (the kernel goes at most
// seven hubs deep, ports 1..255).
bool IsPortPath(std::string_view text)
{
    const std::size_t dash = text.find('-');
    int number = 0;
    if (dash == std::string_view::npos || !ParseNumber(text.substr(0, dash), 3, 1, 999, &number)) {
        return false;
    }
    std::string_view ports = text.substr(dash + 1);
    int depth = 0;
    for (;;) {
        const std::size_t dot = ports.find('.');
        // For "2-1.4.3" the loop takes 1, 4 and 3 and returns with depth 3. An eighth port fails,
        // and so does a trailing or doubled dot, because the empty piece it leaves is not a
        // number.
        if (!ParseNumber(ports.substr(0, dot), 3, 1, 255, &number) || ++depth > 7) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        ports = ports.substr(dot + 1);
    }
}

} // namespace

std::optional<Target> ParseTarget(std::string_view text, std::string* why)
{
    Target target;
    target.text = std::string(text);
    if (text == "all") {
        target.kind = Target::Kind::All;
        return target;
    }
    // Digits alone can only be a position: "128" fails the range and goes straight to the message,
    // without being tried as another form.
    if (AllDigits(text)) {
        if (ParseNumber(text, 3, 0, kMaxIndex, &target.index)) {
            target.kind = Target::Kind::Index;
            return target;
        }
    } else if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        if (ParseNumber(text.substr(0, slash), 3, 1, 999, &target.id.bus) &&
            ParseNumber(text.substr(slash + 1), 3, 1, 127, &target.id.address)) {
            target.kind = Target::Kind::BusAddress;
            return target;
        }
    } else if (IsPortPath(text)) {
        target.kind = Target::Kind::PortPath;
        target.portPath = target.text;
        return target;
    }
    if (why != nullptr) {
        *why = "a target is a launcher position 0..127, 'all', a port path such as 1-2 or BUS/ADDR such as "
               "001/003";
    }
    return std::nullopt;
}

Resolution Resolve(const Target& target, const std::vector<AttachedLauncher>& attached)
{
    Resolution resolution;
    auto none = [&](std::string message) {
        resolution.outcome = Outcome::NoSuchLauncher;
        resolution.message = std::move(message);
        return resolution;
    };
    switch (target.kind) {
    case Target::Kind::All:
        if (attached.empty()) {
            return none("no launcher attached");
        }
        resolution.launchers = attached;
        return resolution;
    case Target::Kind::Index:
        if (attached.empty()) {
            return none("no launcher attached");
        }
        // With three launchers attached, position 3 is refused as "3 attached (0..2)". The empty
        // list is handled first, since size() - 1 would wrap around there.
        if (target.index >= static_cast<int>(attached.size())) {
            return none("no launcher " + target.text + ": " + std::to_string(attached.size()) +
                        " attached (0.." + std::to_string(attached.size() - 1) + ")");
        }
        resolution.launchers.push_back(attached[static_cast<std::size_t>(target.index)]);
        return resolution;
    case Target::Kind::PortPath:
        for (const AttachedLauncher& launcher : attached) {
            if (launcher.portPath == target.portPath) {
                resolution.launchers.push_back(launcher);
                return resolution;
            }
        }
        return none("no launcher at port " + target.portPath);
    case Target::Kind::BusAddress:
        for (const AttachedLauncher& launcher : attached) {
            if (launcher.id == target.id) {
                resolution.launchers.push_back(launcher);
                return resolution;
            }
        }
        return none("no launcher at " + BusAddressText(target.id));
    }
    return none("no launcher " + target.text);
}

Resolution Resolve(const Target& target)
{
    return Resolve(target, ListLaunchers());
}

} // namespace korvel::tools
