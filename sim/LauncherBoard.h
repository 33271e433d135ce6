// korvel-sim's launchers by number: the number each has (libusb's order at
// the start, then one more for each plugged in), what each has received and
// where its turret stands. Prints each command as it arrives (a burst in one
// write) and the summary.
#pragma once

#include "LauncherState.h"
#include "LineBuffer.h"
#include "TurretModel.h"
#include "VirtualUsb.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class LauncherBoard {
public:
    explicit LauncherBoard(const VirtualUsb& usb, bool timestamps) : usb_(usb), timestamps_(timestamps) {}

    // Numbers the nodes from 0 in this order, after any numbered before.
    void Number(const std::vector<std::string>& nodes);
    int Add(const std::string& node); // returns its number
    // The node of a number, "" for none.
    std::string NodeOf(int number) const;
    int Count() const;
    // The nodes by number, for the view.
    std::vector<std::string> Order() const;

    // "001/003 at 1-2"
    std::string Where(const std::string& node) const;

    // For the testbed's observer: returns the launcher's number, or -1 when
    // the operation is not a command report to one of ours.
    int Received(const std::string& node, const Operation& op);

    // Its cable was pulled: the motors lose power where the turret stands.
    void Unplugged(const std::string& node);

    // Prints under the same lock as the received lines, so lines never mix.
    void Say(const std::string& line);

    void PrintSummary();

private:
    struct Launcher {
        std::string node;
        LauncherState state;
        TurretModel turret;
    };
    int Find(const std::string& node) const; // -1 when not ours

    const VirtualUsb& usb_;
    const bool timestamps_;
    mutable std::mutex mutex_;
    std::vector<Launcher> launchers_;
    std::map<std::string, int> numbers_;
    LineBuffer lines_;
};

} // namespace sim
