// Virtual USB devices at the kernel interface, on umockdev.
//
// A VirtualUsb makes a umockdev testbed with its own /dev/bus/usb. A program
// running with the umockdev preload and this testbed's UMOCKDEV_DIR (the
// current process, when it runs under umockdev-wrapper) opens, reads and
// ioctls the nodes as it would real ones; every operation a device receives
// is recorded here, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

constexpr std::uint16_t kLauncherVendor = 0x1130;
constexpr std::uint16_t kLauncherProduct = 0x0202;

enum class OpKind {
    Open,
    ConnectInfo,      // enumeration
    HubPortInfo,      // enumeration
    SetConfiguration, // value: configuration
    GetDriver,        // value: interface
    Detach,           // value: interface
    Claim,            // value: interface
    Release,          // value: interface
    Control,          // control: the whole transfer
    Close,            // when umockdev reports it (0.17 does not)
    Other, // value: the ioctl request
};

const char* OpName(OpKind kind);

struct ControlTransfer {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    std::uint32_t timeout = 0;
    std::vector<std::uint8_t> data;
};

struct Operation {
    OpKind kind = OpKind::Other;
    unsigned long value = 0;
    ControlTransfer control;
    int error = 0;              // errno the device answered with, 0 on success
    std::uint64_t sequence = 0; // order across all devices of the testbed
    double seconds = 0;         // when it arrived, since the testbed was made
};

struct DeviceSpec {
    int bus = 1;
    int address = 2;
    std::uint16_t vendor = kLauncherVendor;
    std::uint16_t product = kLauncherProduct;
    // Kernel driver holding each interface at the start ("" for none), as
    // the HID driver does on a desktop.
    std::string driver0;
    std::string driver1;
};

struct Fault {
    OpKind kind;
    int error;           // errno to answer with
    bool always = false; // else only the next such operation fails
};

// The operations of one open of a device (from Open up to the next Open).
using Session = std::vector<Operation>;

// Splits a device's log into sessions and keeps those beyond enumeration:
// the command cycles.
std::vector<Session> CommandCycles(const std::vector<Operation>& log);

class VirtualUsb {
public:
    using Observer = std::function<void(const std::string& devnode, const Operation&)>;

    VirtualUsb();
    ~VirtualUsb();
    VirtualUsb(const VirtualUsb&) = delete;
    VirtualUsb& operator=(const VirtualUsb&) = delete;

    // Returns the device node, e.g. "/dev/bus/usb/001/002".
    std::string AddDevice(const DeviceSpec& wanted);
    // count devices like `like` from its bus on, at most 127 to a bus,
    // addresses from 1; returns their nodes.
    std::vector<std::string> AddLaunchers(int count, const DeviceSpec& like = DeviceSpec{});

    void InjectFault(const std::string& devnode, const Fault& fault);
    // The node disappears while the program enumerates, before it can open it.
    void UnplugAfterEnumeration(const std::string& devnode);

    std::vector<Operation> Operations(const std::string& devnode) const;
    void ClearOperations();
    std::vector<std::string> Devnodes() const; // in the order they were added

    // Called on the emulation thread for every operation, after it is logged.
    void SetObserver(Observer observer);

    std::string Dir() const; // the testbed, for UMOCKDEV_DIR

    // Opaque; public only so the emulation callbacks can reach them.
    struct Device;
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The environment that sends a program to this testbed.
std::vector<std::string> PreloadEnvironment(const VirtualUsb& usb);

} // namespace sim
