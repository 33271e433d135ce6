// What the bridge needs from the launchers of this machine. One
// implementation sits on the launcher layer; the tests use a fake.
#pragma once

#include "Cancellation.h"
#include "Command.h"

#include <string>
#include <vector>

namespace bridge {

struct LauncherInfo {
    std::string id; // its port path, e.g. "1-1.2": stays while it stays plugged in there
    int index = 0;  // its position among the launchers now
    std::string bus;
    std::string address;

    bool operator==(const LauncherInfo& other) const
    {
        return id == other.id && index == other.index && bus == other.bus && address == other.address;
    }
};

// Superseded: queued and never started, a newer command came first.
// Cancelled: dropped or cut short by the bridge's end or a lost connection.
enum class Result { Delivered, NoSuchLauncher, Busy, NoPermission, Gone, Invalid, Superseded, Cancelled };
const char* ResultWord(Result result);

struct Outcome {
    Result result = Result::Delivered;
    std::string detail;
};

class LauncherSide {
public:
    virtual ~LauncherSide() = default;
    // The launchers attached now (or as last seen, when the launchers are
    // too busy to look again right now).
    virtual std::vector<LauncherInfo> List() = 0;
    // One command cycle for a move, stop or fire on the launcher with this id.
    // Busy means another program holds it right now; the caller retries.
    virtual Outcome Send(const std::string& id, Action action) = 0;
    // The park or aiming sequence; returns with the turret stopped, early
    // when cancelled.
    virtual Outcome Park(const std::string& id, Cancellation& cancel) = 0;
    virtual Outcome Aim(const std::string& id, const std::string& target, bool fire,
                        Cancellation& cancel) = 0;
};

} // namespace bridge
