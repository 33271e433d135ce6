// Inside a VirtualUsb: the state of each device and of the testbed, shared
// by the testbed glue (VirtualUsb.cpp) and the usbfs handler (UsbfsHandler.cpp).
#pragma once

#include "DeviceModel.h"
#include "SysfsLayout.h"
#include "VirtualUsb.h"

#include <umockdev.h>

#include <chrono>
#include <deque>
#include <map>
#include <set>

namespace sim {

// A URB a program submitted, with the client memory it lives in.
struct SubmittedUrb {
    UMockdevIoctlData* urb = nullptr;    // our reference, dropped when reaped
    UMockdevIoctlData* buffer = nullptr; // owned by urb
    unsigned long clientAddress = 0;     // what DISCARDURB names it by
    int status = 0;                      // errno it completes with
    int actualLength = 0;
};

// One open file of a node: what usbfs keeps per file.
struct OpenFile {
    FileId id = kNoFile;
    std::uint64_t openSequence = 0; // its Open in the log
    bool openChecked = false;       // an armed open fault was looked at
    int refused = 0;                // the open failed with this errno
    bool watched = false;           // our weak reference on its client is in place
    std::deque<SubmittedUrb> completed;
    std::deque<SubmittedUrb> pending; // interrupt URBs: the device has nothing to send
};

struct VirtualUsb::Device {
    VirtualUsb::Impl* owner = nullptr;
    DeviceDescription wanted; // as the device was added
    SysfsDevice sysfs;
    std::string devnode;
    DeviceModel model;
    std::string linkedDrivers[kInterfaces]; // what the sysfs `driver` links say
    std::deque<Operation> log;
    bool unplugAfterEnumeration = false;
    bool attached = true;
    UMockdevIoctlBase* handler = nullptr;
    std::map<UMockdevIoctlClient*, OpenFile> files;

    Device(const DeviceDescription& described, const SysfsDevice& layout, const std::string& node);
};

struct VirtualUsb::Impl {
    UMockdevTestbed* testbed = nullptr;
    std::string root;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Device>> devices;
    Observer observer;
    // Held while the observer runs, so that replacing it waits for a call under way.
    std::mutex notifying;
    std::uint64_t sequence = 0;
    FileId nextFile = 1;
    std::size_t logLimit = 0;
    struct Bus {
        std::set<int> ports; // in use
        int maxchild = 0;
        int highestAddress = 1; // the root hub's
    };
    std::map<int, Bus> buses;
    std::set<std::string> driverDirs; // made under /sys/bus/usb/drivers
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // Logs op (sequence and time set here) and tells the observer; takes the
    // lock itself. Returns the sequence number.
    std::uint64_t Record(Device& device, Operation op);
    // Makes the sysfs `driver` links follow the model; called with the lock held.
    void SyncDriverLinks(Device& device);
    void DropFile(Device& device, OpenFile& file);
};

// Connects the usbfs handler's signals for one device.
void ConnectUsbfsHandler(VirtualUsb::Device& device);
// Stops watching the device's clients for their close; only once umockdev's
// thread, which lets go of clients, has ended.
void ForgetClients(VirtualUsb::Device& device);

} // namespace sim
