// Where a virtual device lives in sysfs and what its attributes say, laid out
// as the kernel does: a host controller per bus with its root hub `usbB`
// (1d6b:0002, device 1), the devices as the root hub's children named by
// their port path (`B-P`), and their interfaces `B-P:1.I`. Every text
// attribute ends with a newline and uses the kernel's format.
#pragma once

#include "UsbDescriptors.h"

#include <string>
#include <vector>

namespace sim {

struct SysfsDevice {
    int bus = 1;
    int address = 2;
    int port = 1;              // on its hub
    std::vector<int> upstream; // the ports of the hubs between it and the root hub, from the root
    DeviceIdentity identity;
    std::string drivers[kInterfaces]; // bound at the start ("" none)
};

// "B-P"
std::string PortPath(int bus, int port);
// "B-P" on the root hub, "B-P1.P2.P" behind hubs.
std::string PortPathOf(const SysfsDevice& device);
// The ports from the root hub down, its own last.
std::vector<int> PortChain(const SysfsDevice& device);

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
// to the interface's directory ("" for none); the first for a device on the
// root hub, the second at any depth.
std::string DriverLinkTarget(const std::string& driver);
std::string DriverLinkTarget(const SysfsDevice& device, const std::string& driver);

// An external hub (a USB 2.0 hub with `ports` ports) and its hub interface.
std::string HubRecord(const SysfsDevice& hub, int ports, const std::string& devnode);
Bytes HubDescriptors();

} // namespace sim
