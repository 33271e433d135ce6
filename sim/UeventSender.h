// The kernel's uevents for a plug or unplug, as udev passes them on to its
// monitors: what libusb 1.0's hot-plug and `udevadm monitor` listen to.
#pragma once

#include <string>

namespace sim {

struct Uevent {
    std::string action;  // "add", "remove"
    std::string syspath; // "/sys/devices/...", as a program sees it
    std::string devtype; // "usb_device", "usb_interface"
    std::string devname; // the node, "" for an interface
};

// Sends the event to every udev monitor that programs under the testbed at
// root have open.
void SendUevent(const std::string& root, const Uevent& event);

} // namespace sim
