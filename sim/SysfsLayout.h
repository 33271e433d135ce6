// Where a virtual device lives in sysfs and what its attributes say, laid out
// as the kernel does: a host controller per bus with its root hub `usbB`
// (1d6b:0002, device 1), the devices as the root hub's children named by
// their port path (`B-P`), and their interfaces `B-P:1.I`. Every text
// attribute ends with a newline and uses the kernel's format.
#pragma once

#include "UsbDescriptors.h"

#include <string>

namespace sim {

struct SysfsDevice {
    int bus = 1;
    int address = 2;
    int port = 1; // on the root hub
    DeviceIdentity identity;
    std::string drivers[kInterfaces]; // bound at the start ("" none)
};

// "B-P"
std::string PortPath(int bus, int port);

// The running kernel, which a root hub's strings and bcdDevice follow.
struct KernelRelease {
    std::string name = "Linux"; // "Linux 6.1.0-18-amd64"
    int major = 0;
    int minor = 0;
};
KernelRelease RunningKernel();
// A root hub's device and configuration descriptors, its manufacturer
// string ("Linux 6.1.0-18-amd64 dummy_hcd") and its node ("/dev/bus/usb/001/001").
Bytes RootHubDescriptors();
std::string RootHubManufacturer();
std::string RootHubNode(int bus);
// "/sys/devices/platform/dummy_hcd.N/usbB", as a program sees it.
std::string RootHubSysPath(int bus);
std::string DeviceSysPath(const SysfsDevice& device);
std::string InterfaceSysPath(const SysfsDevice& device, int interface);

// umockdev records (P:, N:, E:, A:, H:, L: lines) for the testbed: the host
// controller, its root hub with the hub interface, a device, an interface.
std::string ControllerRecord(int bus);
std::string RootHubRecord(int bus, int ports);
std::string DeviceRecord(const SysfsDevice& device, const std::string& devnode);
std::string InterfaceRecord(const SysfsDevice& device, int interface);

// The `driver` link of an interface: where it points for `driver`, relative
// to the interface's directory ("" for none).
std::string DriverLinkTarget(const std::string& driver);

} // namespace sim
