#include "LayerLauncherSide.h"

#include "NamedCommands.h"
#include "Outcome.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace bridge {

namespace {

Result ResultOf(korvel::tools::Outcome outcome)
{
    switch (outcome) {
    case korvel::tools::Outcome::Ok:
        return Result::Delivered;
    case korvel::tools::Outcome::NoSuchLauncher:
        return Result::NoSuchLauncher;
    case korvel::tools::Outcome::NoPermission:
        return Result::NoPermission;
    case korvel::tools::Outcome::Busy:
        return Result::Busy;
    case korvel::tools::Outcome::BadCommandLine:
        return Result::Invalid;
    case korvel::tools::Outcome::Gone:
        break;
    }
    return Result::Gone;
}

std::string Text(int number)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03d", number);
    return text;
}

} // namespace

std::vector<korvel::AttachedLauncher> LayerLauncherSide::Discover()
{
    std::unique_lock<std::shared_mutex> lock(usb_);
    attached_ = korvel::ListLaunchers();
    return attached_;
}

std::vector<LauncherInfo> LayerLauncherSide::List()
{
    std::vector<LauncherInfo> launchers;
    for (const korvel::AttachedLauncher& l : Discover()) {
        if (!l.portPath.empty()) {
            launchers.push_back({l.portPath, l.index, Text(l.id.bus), Text(l.id.address)});
        }
    }
    return launchers;
}

bool LayerLauncherSide::Find(const std::string& id, korvel::AttachedLauncher* found)
{
    for (const korvel::AttachedLauncher& l : attached_) {
        if (l.portPath == id) {
            *found = l;
            return true;
        }
    }
    return false;
}

Outcome LayerLauncherSide::Send(const std::string& id, Action action)
{
    const korvel::tools::NamedCommand* named = korvel::tools::FindCommand(ActionWord(action));
    if (named == nullptr) {
        return {Result::Invalid, std::string(ActionWord(action)) + " is no single command"};
    }
    korvel::tools::DeviceResult result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            // Unplugged and plugged back into the same port: same id, new address.
            korvel::AttachedLauncher before = result.launcher;
            Discover();
            std::shared_lock<std::shared_mutex> lock(usb_);
            if (!Find(id, &result.launcher) || result.launcher.id == before.id) {
                break;
            }
        }
        std::shared_lock<std::shared_mutex> lock(usb_);
        if (!Find(id, &result.launcher)) {
            return {Result::Gone, "launcher " + id + " is no longer attached"};
        }
        result.commandSent = true;
        result.command = korvel::RunCommandCycle(result.launcher.id, named->flags);
        if (result.command.openError != ENODEV && result.command.openError != ENOENT) {
            break;
        }
    }
    korvel::tools::Outcome outcome = korvel::tools::OutcomeOf(result);
    return {ResultOf(outcome), outcome == korvel::tools::Outcome::Ok ? "" : korvel::tools::Describe(result)};
}

Outcome LayerLauncherSide::Park(const std::string&)
{
    return {Result::Invalid, "park is not available in this build"};
}

Outcome LayerLauncherSide::Aim(const std::string&, const std::string&, bool)
{
    return {Result::Invalid, "aim is not available in this build"};
}

} // namespace bridge
