// Inside a VirtualUsb: the state of each device and of the testbed, shared
// by the testbed glue (VirtualUsb.cpp) and the usbfs handler (UsbfsHandler.cpp).
#pragma once

#include "DeviceModel.h"
#include "DriverBinding.h"
#include "SysfsLayout.h"
#include "VirtualUsb.h"

#include <umockdev.h>

#include <sys/types.h>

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
    int interface = -1; // whose endpoint it went to; -1 for endpoint 0
};

// A FIFO holding one byte while a file has a URB to reap: what a program's
// poll() on the file waits on (through our preload), as usbfs's poll says
// POLLOUT then. Closed at an unplug, so the waiting side sees POLLHUP.
class CompletionSignal {
public:
    CompletionSignal() = default;
    ~CompletionSignal();
    CompletionSignal(CompletionSignal&& other) noexcept;
    CompletionSignal& operator=(CompletionSignal&& other) noexcept;
    CompletionSignal(const CompletionSignal&) = delete;
    CompletionSignal& operator=(const CompletionSignal&) = delete;

    // Makes the FIFO at path; false when it cannot.
    bool Create(const std::string& path);
    bool Created() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    void Set(bool ready);
    void Hangup();

private:
    void Close();
    std::string path_;
    int fd_ = -1;
    bool ready_ = false;
};

// A synchronous USBDEVFS_BULK waiting for a device that has nothing to send.
struct WaitingTransfer {
    UMockdevIoctlClient* client = nullptr; // our reference
    GSource* timeout = nullptr;            // ETIMEDOUT when it fires; none waits for ever
};

// One open file of a node: what usbfs keeps per file.
struct OpenFile {
    FileId id = kNoFile;
    std::uint64_t openSequence = 0; // its Open in the log
    bool watched = false;           // our weak reference on its client is in place
    std::deque<SubmittedUrb> completed;
    std::deque<SubmittedUrb> pending; // interrupt URBs: the device has nothing to send
    CompletionSignal signal;
    pid_t pid = 0;      // the process, once our preload said
    int discSignal = 0; // USBDEVFS_DISCSIGNAL: sent to pid at an unplug
    void* discContext = nullptr;
};

struct VirtualUsb::Device {
    VirtualUsb::Impl* owner = nullptr;
    DeviceDescription wanted; // as the device was added
    SysfsDevice sysfs;
    std::string devnode;
    DeviceModel model;
    std::string linkedDrivers[kInterfaces]; // what the sysfs `driver` links say

    int sysfsConfiguration = kConfigurationValue; // what sysfs shows
    std::string listedDrivers[kInterfaces];       // the links in each driver's directory
    unsigned long urbs = 0;                       // sysfs `urbnum`

    std::deque<Operation> log;
    bool unplugAfterEnumeration = false;
    bool attached = true;
    bool listening = false; // its ioctl socket takes connections; still so after an unplug
    UMockdevIoctlBase* handler = nullptr;
    GMainContext* context = nullptr; // umockdev's thread, where clients are completed
    std::map<UMockdevIoctlClient*, OpenFile> files;
    std::vector<WaitingTransfer> waiting;

    Device(const DeviceDescription& described, const SysfsDevice& layout, const std::string& node);
};

// A hub's node: a bus's root hub (no chain, address 1, its ports in Bus), or
// a hub plugged in at a port (its chain of ports from the root hub).
struct VirtualUsb::RootHub {
    VirtualUsb::Impl* owner = nullptr;
    int bus = 1;
    int address = 1;
    std::vector<int> chain;
    int maxchild = 0;    // another hub's ports
    std::set<int> ports; // another hub's ports in use
    UMockdevIoctlBase* handler = nullptr;
    // Control URBs answered and waiting to be reaped, per open file; under the owner's lock.
    std::map<UMockdevIoctlClient*, std::deque<SubmittedUrb>> completed;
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
    bool shared = false;         // VirtualUsb::Share
    DriverBinding usbhidBinding; // writes to usbhid's bind and unbind
    struct Bus {
        std::set<int> ports; // in use
        int maxchild = 0;
        std::set<int> addresses{1}; // in use; 1 is the root hub's
        int nextAddress = 2;        // where hub.c's search for a free one starts
    };
    std::map<int, Bus> buses;
    std::set<std::string> driverDirs; // made under /sys/bus/usb/drivers
    std::vector<RootHub*> rootHubs;   // their nodes' handlers (RootHub.cpp), other hubs too
    // The hub at that chain of ports (none for the root hub's), or at that port path ("1-1").
    RootHub* HubAt(int bus, const std::vector<int>& chain);
    RootHub* FindHub(const std::string& portPath);
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // Logs op (sequence and time set here) and tells the observer; takes the
    // lock itself. Returns the sequence number.
    std::uint64_t Record(Device& device, Operation op);
    // Makes the sysfs `driver` links follow the model; called with the lock held.
    void SyncDriverLinks(Device& device);
    void DropFile(Device& device, OpenFile& file);
    // A write of an interface's name to usbhid's bind or unbind; takes the lock.
    void BindUsbhid(const std::string& interface, bool bind);
    // Makes sysfs follow the configuration (SysfsConfiguration.cpp); with the lock held.
    void SyncConfiguration(Device& device);
    void ShowConfiguration(Device& device, int configuration);
    // sysfs `urbnum` counts one more URB (SysfsEntries.cpp).
    void CountUrb(Device& device);
    // The links in /sys/bus/usb/drivers/NAME follow who holds each interface.
    void SyncDriverEntries(Device& device);
    // Where the files' completion FIFOs go.
    std::string WaitDir() const { return root + "/korvel-sim"; }
    // The file whose presence tells our preload to ask before an open of the
    // node succeeds (sim/SimIoctl.h); kept while an open fault is armed.
    void MarkOpenFaults(Device& device);
};

// The file's pending URBs for `interface` (all with -1) complete with status,
// as usbfs kills them (destroy_async_on_interface).
void KillUrbs(OpenFile& file, int interface, int status);
// Keeps the file's completion FIFO in step with its completed URBs.
void SignalCompletions(OpenFile& file);
// At an unplug: every file's URBs end with ESHUTDOWN, waiting transfers too,
// DISCSIGNAL's signal goes out, and poll() sees the hangup.
void EndEverything(VirtualUsb::Device& device);

// A new device's endpoint directories and port link (SysfsEntries.cpp).
void AddSysfsEntries(const std::string& root, const SysfsDevice& device);

// A bus's root hub node and what answers on it; letting it go.
VirtualUsb::RootHub* AttachRootHub(VirtualUsb::Impl& usb, int bus);
VirtualUsb::RootHub* AttachHub(VirtualUsb::Impl& usb, const SysfsDevice& hub, int ports,
                               const std::string& devnode);
void DetachRootHub(VirtualUsb::Impl& usb, VirtualUsb::RootHub* hub, bool detachNode);

// Takes the weak reference whose going is the client's close, once per
// file; with the lock held, so that teardown never sees a file whose
// reference is not yet (or no longer) there.
void WatchClose(VirtualUsb::Device& device, UMockdevIoctlClient* client, OpenFile& file);
// Connects the usbfs handler's signals for one device.
void ConnectUsbfsHandler(VirtualUsb::Device& device);
// Stops watching the device's clients for their close; only once umockdev's
// thread, which lets go of clients, has ended.
void ForgetClients(VirtualUsb::Device& device);

} // namespace sim
