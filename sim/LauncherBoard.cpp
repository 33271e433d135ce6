/*
 * Keeps one entry per launcher in launchers_, whose index is the launcher's number, with numbers_
 * leading from a node to that index. Received filters operations, then updates the entry's flags
 * and turret and queues a line of text. Unplugged stops the motion but keeps the entry, so
 * PrintSummary can still report it. One mutex guards the entries and the line buffer; it is not
 * recursive, so helpers called under it take no lock.
 */
#include "LauncherBoard.h"

#include <cstdio>
#include <ctime>

namespace sim {

namespace {
// "/dev/bus/usb/001/003" gives "001/003"; a string of 13 characters or fewer comes back whole.
std::string BusAddress(const std::string& node)
{
    return node.size() > 13 ? node.substr(13) : node; // "/dev/bus/usb/" off
}
} // namespace

// Takes no lock itself, because Add locks for each node.
void LauncherBoard::Number(const std::vector<std::string>& nodes)
{
    for (const std::string& node : nodes) {
        Add(node);
    }
}

int LauncherBoard::Add(const std::string& node)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int number = static_cast<int>(launchers_.size());
    launchers_.push_back(Launcher{node, LauncherState{}, TurretModel{}});
    // Entries are never removed, so numbers stay valid. A node added again gets a new number, and
    // later reports for it go to the new entry.
    numbers_[node] = number;
    return number;
}

std::string LauncherBoard::NodeOf(int number) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return number >= 0 && number < static_cast<int>(launchers_.size()) ? launchers_[number].node
                                                                       : std::string();
}

int LauncherBoard::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(launchers_.size());
}

std::vector<std::string> LauncherBoard::Order() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> nodes;
    for (const Launcher& launcher : launchers_) {
        nodes.push_back(launcher.node);
    }
    return nodes;
}

// Must stay free of the lock: PrintSummary calls it while holding mutex_.
std::string LauncherBoard::Where(const std::string& node) const
{
    return BusAddress(node) + " at " + usb_.PortPath(node);
}

// The caller holds mutex_.
int LauncherBoard::Find(const std::string& node) const
{
    auto it = numbers_.find(node);
    return it == numbers_.end() ? -1 : it->second;
}

int LauncherBoard::Received(const std::string& node, const Operation& op)
{
    if (!IsCommandReport(op) || op.error != 0) {
        return -1; // a refused transfer moves nothing
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const int number = Find(node);
    if (number < 0) {
        return -1;
    }
    Launcher& launcher = launchers_[number];
    ApplyOperation(&launcher.state, op);
    // IsCommandReport has already checked that the data is a full report, so the raw pointer
    // covers kTurretReportSize bytes.
    launcher.turret.Apply(op.control.data.data(), op.seconds);
    std::string line;
    if (timestamps_) {
        // Taken as the report arrives: the line itself may go out a little later.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        char stamp[48];
        // Nanoseconds are cut to microseconds and padded: 5 s and 1234567 ns print as "5.001234 ".
        std::snprintf(stamp, sizeof stamp, "%ld.%06ld ", static_cast<long>(now.tv_sec), now.tv_nsec / 1000);
        line = stamp;
    }
    line += "launcher " + std::to_string(number) + " (" + BusAddress(node) + ") received " +
            DescribeReport(op.control.data) + ": " + HexBytes(op.control.data);
    lines_.Add(line);
    return number;
}

void LauncherBoard::Unplugged(const std::string& node)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int number = Find(node);
    if (number < 0) {
        return;
    }
    Launcher& launcher = launchers_[number];
    // A report of zeros sets no flag, so the turret gets it as a stop. Shots, commands and the
    // last command stay as they were.
    const std::uint8_t stop[kTurretReportSize] = {};
    launcher.turret.Apply(stop, usb_.Seconds());
    launcher.state.left = launcher.state.right = launcher.state.up = launcher.state.down = false;
}

void LauncherBoard::Say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.Add(line);
    lines_.Flush();
}

void LauncherBoard::PrintSummary()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Lines still buffered go out before the summary.
    lines_.Flush();
    // Read once, so every turret is described at the same moment.
    const double now = usb_.Seconds();
    for (std::size_t i = 0; i < launchers_.size(); ++i) {
        const Launcher& launcher = launchers_[i];
        const bool attached = usb_.Attached(launcher.node);
        std::printf("launcher %zu (%s%s): %d commands, motion %s, %d shots, last %s\n", i,
                    Where(launcher.node).c_str(), attached ? "" : ", unplugged", launcher.state.commands,
                    DescribeTurret(launcher.state, launcher.turret.StateAt(now)).c_str(),
                    launcher.state.shots, launcher.state.last.c_str());
    }
    std::fflush(stdout);
}

} // namespace sim
