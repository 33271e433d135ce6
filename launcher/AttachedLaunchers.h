// The attached launchers with who they are, and command cycles on one of
// them by that identity. For our own tools; never exported.
//
// libusb 0.1 keeps one process-wide device list: a discovery (ListLaunchers)
// rebuilds it and must run alone; command cycles on different launchers only
// read it and may run side by side (libusb's error string is then shared;
// nothing here reads it).
#pragma once

#include "TransferCommand.h"

#include <string>
#include <vector>

namespace korvel {

// A launcher as libusb knows it: its node /dev/bus/usb/BUS/ADDRESS.
struct LauncherId {
    int bus = 0;
    int address = 0;
    bool operator==(const LauncherId& other) const { return bus == other.bus && address == other.address; }
    bool operator!=(const LauncherId& other) const { return !(*this == other); }
};

// Whether a command cycle can have this launcher, as far as can be told
// without opening it.
enum class Access {
    Ok,
    NoPermission, // this user may not open the node
    Busy,         // another program has claimed interface 1
    KernelDriver, // a kernel driver holds interface 1; the cycle takes it over
};

struct AttachedLauncher {
    int index = 0; // position in enumeration order, as the exports count
    LauncherId id;
    std::string portPath; // sysfs's name for the device, e.g. "1-1.4"; "" when sysfs has none
    std::string node;     // "/dev/bus/usb/001/003"
    Access access = Access::Ok;
    std::string driver; // the driver bound to interface 1, "" for none ("usbfs": a user program)
};

// A fresh discovery: every attached launcher in enumeration order, with its
// identity from sysfs (found by busnum and devnum) and its access.
std::vector<AttachedLauncher> ListLaunchers();

// One command cycle on the launcher with this id in the device list the
// last ListLaunchers left, without discovering again: whatever was plugged
// in since cannot take its place. A launcher no longer in that list (or
// never listed) is not opened; its report says ENODEV at the open.
CycleReport RunCommandCycle(const LauncherId& id, const LauncherFlags& flags);

// "001/003"
std::string BusAddressText(const LauncherId& id);

} // namespace korvel
