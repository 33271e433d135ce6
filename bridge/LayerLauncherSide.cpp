/*
 * Looks launchers up by port path in a cached list and runs command cycles and sequences on them.
 * usb_ guards the list: Discover takes it alone, the others share it. List refreshes the cache
 * before it reads it, while Send discovers again only when the device has gone and the sequences
 * never do. No id is found until a first discovery has filled the cache. Results of the launcher
 * layer are turned into the bridge's own on the way out.
 */
#include "LayerLauncherSide.h"

#include "AimSequence.h"
#include "Log.h"
#include "NamedCommands.h"
#include "Outcome.h"
#include "TargetStore.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

namespace bridge {

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;

// A discovery waits this long at most for the cycles under way.
constexpr std::chrono::milliseconds kDiscoveryPatience{200};

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// an outcome is added. Gone shares the last return.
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

// Pads to three digits, 7 becoming "007", as in the names under /dev/bus/usb.
std::string Text(int number)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03d", number);
    return text;
}

// A sequence's wait between its steps, with the device list let go meanwhile.
class UnlockedWait : public korvel::tools::Wait {
public:
    UnlockedWait(SharedLock& lock, Cancellation& cancel) : lock_(lock), cancel_(cancel) {}
    bool Until(korvel::tools::Clock::time_point deadline) override
    {
        // A discovery can run during this wait. The lock is taken back even after a cancel, since
        // the sequence goes on to use the device and the lock's owner expects it held. The list
        // may be a new one by then, so a sequence must work on a copy of its launcher.
        lock_.unlock();
        bool reached = cancel_.Until(deadline);
        lock_.lock();
        return reached;
    }

private:
    SharedLock& lock_;
    Cancellation& cancel_;
};

} // namespace

bool LayerLauncherSide::Discover()
{
    // Polled rather than a timed lock: a steady wait, and one that race
    // checkers follow.
    std::unique_lock<std::shared_mutex> lock(usb_, std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + kDiscoveryPatience;
    while (!lock.try_lock()) {
        // Tested only after a failed try, so a free list is taken at once and a busy one holds the
        // caller for about 200 ms.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    attached_ = korvel::ListLaunchers();
    return true;
}

std::vector<LauncherInfo> LayerLauncherSide::List()
{
    // Has to come before the shared lock: Discover wants usb_ alone and would wait for our own
    // share until it gave up.
    Discover();
    std::vector<LauncherInfo> launchers;
    SharedLock lock(usb_);
    for (const korvel::AttachedLauncher& l : attached_) {
        if (!l.portPath.empty()) {
            launchers.push_back({l.portPath, l.index, Text(l.id.bus), Text(l.id.address)});
        } else if (unnamed_.insert(l.node).second) {
            // Its id would be its port path; without one it cannot be addressed.
            Log("launcher " + l.node + " has no port path in sysfs: left out");
        }
    }
    return launchers;
}

// The caller holds usb_. The entry is copied, so it stays good after a later discovery; *found is
// untouched when the id is absent.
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
        SharedLock lock(usb_);
        if (!Find(id, &result.launcher)) {
            return {Result::Gone, "launcher " + id + " is no longer attached"};
        }
        result.commandSent = true;
        result.command = korvel::RunCommandCycle(result.launcher.id, named->flags);
        // Only an open that failed because the device node was gone is worth a second try, as
        // nothing was sent. Anything else, success included, ends the loop.
        if (result.command.openError != ENODEV && result.command.openError != ENOENT) {
            break;
        }
        // Unplugged, or plugged back into the same port (same id, new
        // address): look again, and try once more if it is there anew.
        lock.unlock();
        const korvel::LauncherId before = result.launcher.id;
        korvel::AttachedLauncher now;
        Discover();
        lock.lock();
        // The same address means it was not plugged in again, or that the discovery gave up, so
        // another try would fail alike. A launcher that went from address 7 to 9 gets its second
        // try.
        if (!Find(id, &now) || now.id == before) {
            break;
        }
    }
    korvel::tools::Outcome outcome = korvel::tools::OutcomeOf(result);
    // The worker repeats a busy send, so a fire passed on as busy here could go off twice.
    if (outcome == korvel::tools::Outcome::Busy && result.command.report == LAUNCHER_REPORT_SIZE) {
        // The command itself got through: trying again would send it twice.
        return {Result::Delivered, "the command landed; another program then held the launcher"};
    }
    return {ResultOf(outcome), outcome == korvel::tools::Outcome::Ok ? "" : korvel::tools::Describe(result)};
}

Outcome LayerLauncherSide::RunSequence(const std::string& id, Cancellation& cancel,
                                       const std::string& targetName, bool fire, bool aim)
{
    korvel::tools::TargetStore store;
    std::string error;
    const std::string path = korvel::tools::DefaultTargetStorePath();
    // Read anew for each sequence, so a changed store counts from the next one on. Park needs it
    // too, for its park time. The lock is not held yet, so a slow disk does not delay a discovery.
    if (path.empty() || !korvel::tools::LoadTargetStore(path, &store, &error)) {
        return {Result::Invalid, path.empty() ? "no place for stored targets (no home directory)" : error};
    }
    // Points into store, which therefore has to outlive the sequence.
    const korvel::tools::AimTarget* target = nullptr;
    if (aim) {
        target = store.Find(targetName);
        if (target == nullptr) {
            return {Result::Invalid, "no stored target '" + targetName + "' in " + path};
        }
    }
    SharedLock lock(usb_);
    korvel::AttachedLauncher launcher;
    if (!Find(id, &launcher)) {
        return {Result::Gone, "launcher " + id + " is no longer attached"};
    }
    if (aim) {
        // Tested before the sequence starts, so a conflict leaves the turret where it is.
        std::string conflict = korvel::tools::BindingConflict(*target, {launcher});
        if (!conflict.empty()) {
            return {Result::Invalid, conflict};
        }
    }
    UnlockedWait wait(lock, cancel);
    const long parkMs = korvel::tools::ParkMs(store, std::nullopt);
    korvel::tools::SequenceResults results = aim ? korvel::tools::Aim({launcher}, parkMs, *target, fire, wait)
                                                 : korvel::tools::Park({launcher}, parkMs, wait);
    std::string message;
    korvel::tools::Outcome outcome = korvel::tools::OutcomeOf(results, launcher.id, &message);
    // A cancelled sequence still counts as delivered here. The worker replaces this message when
    // StopEverything was the cause.
    if (outcome == korvel::tools::Outcome::Ok && results.cancelled) {
        message = "ended early by a newer command; the turret is stopped";
    }
    return {ResultOf(outcome), message};
}

Outcome LayerLauncherSide::Park(const std::string& id, Cancellation& cancel)
{
    return RunSequence(id, cancel, "", false, false);
}

Outcome LayerLauncherSide::Aim(const std::string& id, const std::string& target, bool fire,
                               Cancellation& cancel)
{
    return RunSequence(id, cancel, target, fire, true);
}

} // namespace bridge
