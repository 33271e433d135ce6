// Virtual USB devices at the kernel interface, on umockdev.
//
// A VirtualUsb makes a umockdev testbed with its own /dev/bus/usb and /sys.
// A program running with the umockdev preload and this testbed's
// UMOCKDEV_DIR (the current process, when it runs under umockdev-wrapper)
// finds the devices in sysfs as the kernel lays them out and opens, reads
// and ioctls their nodes as it would real ones; usbfs answers as the
// kernel's does (see sim/README.md). Every operation a device receives is
// recorded here, in order.
#pragma once

#include "UsbOperation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

constexpr std::uint16_t kLauncherVendor = 0x1130;
constexpr std::uint16_t kLauncherProduct = 0x0202;

struct DeviceDescription {
    int bus = 1;
    int address = 2; // 1 is the root hub's on a real bus
    std::uint16_t vendor = kLauncherVendor;
    std::uint16_t product = kLauncherProduct;
    // Kernel driver holding each interface at the start ("" for none), as
    // the HID driver does on a desktop; "usbfs" stands for another program.
    std::string driver0;
    std::string driver1;
    // The port path of the hub it is plugged into ("1-1"); "" for the root hub.
    std::string parent;
    // String descriptors ("" for none; a launcher has none).
    std::string manufacturer;
    std::string productName;
    std::string serial;
};

class VirtualUsb {
public:
    using Observer = std::function<void(const std::string& devnode, const Operation&)>;

    VirtualUsb();
    ~VirtualUsb();
    VirtualUsb(const VirtualUsb&) = delete;
    VirtualUsb& operator=(const VirtualUsb&) = delete;

    // Attaches a device at its bus and address, on the lowest free port of
    // that bus's root hub. Returns the device node, e.g. "/dev/bus/usb/001/002".
    std::string AddDevice(const DeviceDescription& wanted);
    // A device like `like` at the address hub.c would give it: the lowest
    // free one after the last given on its bus, wrapping round past 127 to
    // the lowest free one (1 is the root hub's); on the next bus only when
    // that one has no address left, as when a cable is plugged in.
    std::string Plug(const DeviceDescription& like = DeviceDescription{});
    // A USB 2.0 hub with `ports` ports (1..31) at the lowest free port of
    // `parent` (a hub's port path; "" for bus 1's root hub), taking an address
    // as Plug does. Returns its port path, e.g. "1-1", for devices' `parent`.
    // Hubs stay for the testbed's life.
    std::string AddHub(int ports, const std::string& parent = "");
    // count devices as Plug makes them: 126 to a bus, addresses 2..127.
    std::vector<std::string> AddLaunchers(int count, const DeviceDescription& like = DeviceDescription{});

    // As when its cable is pulled: the node and the sysfs entries vanish,
    // files still open on it get ENODEV, its port is free again. Its log
    // stays readable.
    void Unplug(const std::string& devnode);
    bool Attached(const std::string& devnode) const;

    // "1-3": the port path, the name of its sysfs directory.
    std::string PortPath(const std::string& devnode) const;
    // Its sysfs directory as a program under the preload sees it,
    // "/sys/devices/platform/dummy_hcd.0/usb1/1-3".
    std::string SysfsPath(const std::string& devnode) const;

    void InjectFault(const std::string& devnode, const Fault& fault);
    // Ends the device's faults that are not once; those that are stay armed.
    void ClearLastingFaults(const std::string& devnode);
    // The node disappears while the program enumerates, before it can open it.
    void UnplugAfterEnumeration(const std::string& devnode);
    // Another process holds the interface (usbfs claims it for a file that
    // is not the caller's): claims and transfers to it get EBUSY until dropped.
    void HoldClaim(const std::string& devnode, unsigned interface);
    void DropClaim(const std::string& devnode, unsigned interface);

    std::vector<Operation> Operations(const std::string& devnode) const;
    void ClearOperations();
    // Keep only the newest `operations` of each device (0: all, the default),
    // for a testbed that serves for long.
    void SetLogLimit(std::size_t operations);
    std::vector<std::string> Devnodes() const; // attached, in the order they were added

    // Called on the emulation thread for every operation, after it is logged;
    // one call at a time. Replacing it waits for a call under way; the
    // observer itself must not replace it.
    void SetObserver(Observer observer);

    std::string Dir() const; // the testbed, for UMOCKDEV_DIR
    // Lets programs of other users reach the testbed, as any user reaches
    // /dev and /sys: its directory and umockdev's sockets open to all. The
    // nodes stay root:root 0664, so such a program gets a read-only file.
    void Share();
    // Seconds since the testbed was made: the clock of Operation::seconds.
    double Seconds() const;

    // Opaque; public only so the emulation callbacks can reach them.
    struct Device;
    struct Impl;
    struct RootHub;

private:
    std::unique_ptr<Impl> impl_;
};

// The environment that sends a program to this testbed.
std::vector<std::string> PreloadEnvironment(const VirtualUsb& usb);

} // namespace sim
