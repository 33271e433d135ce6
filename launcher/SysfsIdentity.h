// What sysfs says about the USB devices: where each is plugged in and which
// driver holds its interface 1.
#pragma once

#include "AttachedLaunchers.h"

#include <map>
#include <string>

namespace korvel {

struct LauncherIdLess {
    bool operator()(const LauncherId& a, const LauncherId& b) const
    {
        return a.bus != b.bus ? a.bus < b.bus : a.address < b.address;
    }
};

struct SysfsDevice {
    std::string portPath;        // the directory's name, "1-1.4"
    std::string interfaceDriver; // bound to interface LAUNCHER_INTERFACE, "" for none
};

// Every USB device under /sys/bus/usb/devices by its busnum and devnum, in
// one pass. Root hubs ("usb1") are left out.
std::map<LauncherId, SysfsDevice, LauncherIdLess> UsbDevicesInSysfs();

} // namespace korvel
