// The testbed glue: device nodes, sysfs entries, plugging and unplugging,
// the log. What a device answers is in DeviceModel, how usbfs ioctls reach
// it in UsbfsHandler.
#include "SimIoctl.h"
#include "UeventSender.h"
#include "UsbfsRequests.h"
#include "VirtualDevice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

// Keeps a fake USB tree consistent in three places at once: the testbed's files, each device's
// model, and the ports and addresses in use per bus. AddDevice and AddHub reserve a place under
// Impl's mutex, write records and attach handlers without it, then take it again to publish the
// result; Unplug goes the other way. Unplugged devices stay in the list, so their logs and paths
// can still be asked for and their open files still close in order. Record is the way into the log
// and to the observer, and takes its locks itself.
const char* OpName(OpKind kind)
{
    switch (kind) {
    case OpKind::Open:
        return "open";
    case OpKind::ConnectInfo:
        return "connectinfo";
    case OpKind::HubPortInfo:
        return "hub-portinfo";
    case OpKind::SetConfiguration:
        return "set-configuration";
    case OpKind::GetDriver:
        return "get-driver";
    case OpKind::Detach:
        return "detach";
    case OpKind::Claim:
        return "claim";
    case OpKind::Release:
        return "release";
    case OpKind::Control:
        return "control";
    case OpKind::Close:
        return "close";
    case OpKind::Other:
        return "other";
    }
    // Reached only by a value that has no case above. With no default label, a compiler can warn
    // when a new kind is left without a name.
    return "?";
}

// Splits the log at each Open and keeps the sessions that did more than look. Open, ConnectInfo,
// Close, Open, Claim, Control, Close makes two sessions and returns one, the second. The split
// goes by the order of the log alone, not by which file an operation came from.
std::vector<Session> CommandCycles(const std::vector<Operation>& log)
{
    auto isEnumeration = [](const Operation& op) {
        return op.kind == OpKind::Open || op.kind == OpKind::ConnectInfo || op.kind == OpKind::HubPortInfo ||
               op.kind == OpKind::Close;
    };
    std::vector<Session> sessions;
    for (const Operation& op : log) {
        // A log may start without an Open, as when the log limit has dropped it. Its leading
        // operations then form a session of their own, and back() below never meets an empty
        // vector.
        if (op.kind == OpKind::Open || sessions.empty()) {
            sessions.emplace_back();
        }
        sessions.back().push_back(op);
    }
    std::vector<Session> cycles;
    for (Session& session : sessions) {
        if (!std::all_of(session.begin(), session.end(), isEnumeration)) {
            cycles.push_back(std::move(session));
        }
    }
    return cycles;
}

namespace {

DeviceIdentity IdentityOf(const DeviceDescription& described)
{
    return {described.vendor, described.product, described.manufacturer, described.productName,
            described.serial};
}

// Both numbers are padded to three digits, so bus 1 and address 2 give /dev/bus/usb/001/002.
// MarkOpenFaults cuts names by position and depends on this form.
std::string NodeName(int bus, int address)
{
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, address);
    return node;
}

void AddRecord(UMockdevTestbed* testbed, const std::string& record)
{
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
        // The message is copied before the GError holding it is freed.
        std::string message = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("umockdev: " + message);
    }
}

constexpr int kRootHubPorts = 8; // grows when more devices share a bus
constexpr int kMaxAddress = 127;
const char* const kDriverDirs[] = {"usb/drivers/usb", "usb/drivers/hub", "usb/drivers/usbhid",
                                   "usb/drivers/usbfs", "platform/drivers/dummy_hcd"};

} // namespace

VirtualUsb::Device::Device(const DeviceDescription& described, const SysfsDevice& layout,
                           const std::string& node)
    : wanted(described), sysfs(layout), devnode(node), model(IdentityOf(described), layout.drivers)
{
    // The starting drivers count as linked already, so SyncDriverLinks touches an interface only
    // once the model says something else.
    for (int i = 0; i < kInterfaces; ++i) {
        linkedDrivers[i] = layout.drivers[i];
    }
}

// The caller must not hold the mutex. The observer runs after the mutex is released, so it may
// call methods that take it, such as Operations; but notifying is still held, so it must not call
// SetObserver or cause another Record on its own thread.
std::uint64_t VirtualUsb::Impl::Record(Device& device, Operation op)
{
    Observer notify;
    std::unique_lock<std::mutex> notifying(this->notifying);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // One counter serves all devices, so sequence numbers order operations across the whole
        // testbed. Numbering and appending under the same lock keeps each log in ascending order.
        op.sequence = ++sequence;
        op.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        device.log.push_back(op);
        // A limit of 0 means no limit. With 100, the 101st entry pushes out the oldest, so one
        // removal per call is enough once SetLogLimit has trimmed the log.
        if (logLimit > 0 && device.log.size() > logLimit) {
            device.log.pop_front();
        }
        notify = observer;
    }
    if (notify) {
        notify(device.devnode, op);
    }
    return op.sequence;
}

void VirtualUsb::Impl::SyncDriverLinks(Device& device)
{
    if (!device.attached) {
        return;
    }
    for (int i = 0; i < kInterfaces; ++i) {
        const std::string wanted = device.model.DriverOf(static_cast<unsigned>(i));
        if (wanted == device.linkedDrivers[i]) {
            continue;
        }
        // Every claim and release comes through here: touch only what changes.
        const std::string link = root + InterfaceSysPath(device.sysfs, i) + "/driver";
        // symlink() does not replace an existing entry, so the old link has to go first. An empty
        // name means no driver, and then the link is only removed.
        if (!device.linkedDrivers[i].empty()) {
            ::unlink(link.c_str());
        }
        if (!wanted.empty()) {
            // insert() reports true only for a name not seen before, so the directory is made at
            // the first use of a driver and not on every claim.
            if (driverDirs.insert(wanted).second) {
                ::mkdir((root + "/sys/bus/usb/drivers/" + wanted).c_str(), 0755);
            }
            if (::symlink(DriverLinkTarget(device.sysfs, wanted).c_str(), link.c_str()) != 0) {
                // linkedDrivers keeps the old name here, so the interface still counts as
                // different and the next call tries again.
                continue; // the entry is gone; nothing to show
            }
        }
        device.linkedDrivers[i] = wanted;
    }
}

// The name is compared with the last part of each interface's sysfs path, and the first match ends
// the search; a name no attached device has is ignored. Unbinding acts only while usbhid holds the
// interface, and binding only while nobody does, so a write that does not apply leaves the model
// as it was.
void VirtualUsb::Impl::BindUsbhid(const std::string& interface, bool bind)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& device : devices) {
        // Unplugged devices remain in the list with their old paths, and a newer device may sit at
        // the same port, so only attached ones may match.
        for (int i = 0; device->attached && i < kInterfaces; ++i) {
            const std::string path = InterfaceSysPath(device->sysfs, i);
            if (path.substr(path.rfind('/') + 1) != interface) {
                continue;
            }
            const auto number = static_cast<unsigned>(i);
            int bound = 0;
            if (!bind && device->model.DriverOf(number) == "usbhid") {
                device->model.DisconnectDriver(number);
            } else if (bind && device->model.DriverOf(number).empty()) {
                device->model.ConnectDriver(number, &bound);
            }
            SyncDriverLinks(*device);
            SyncDriverEntries(*device);
            return;
        }
    }
}

// Called with the lock held. The model closes the file first, because SyncDriverLinks then reads
// from the model who holds each interface. Only the URB is unreferenced, as it owns its buffer.
// The entry itself stays in the device's files, which lets the destructor call this while walking
// that map.
void VirtualUsb::Impl::DropFile(Device& device, OpenFile& file)
{
    device.model.CloseFile(file.id);
    for (auto* queue : {&file.completed, &file.pending}) {
        for (SubmittedUrb& urb : *queue) {
            g_object_unref(urb.urb);
        }
        queue->clear();
    }
    SyncDriverLinks(device);
}

VirtualUsb::VirtualUsb() : impl_(std::make_unique<Impl>())
{
    impl_->testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
    impl_->root = root;
    g_free(root);
    // Without a bus of its own the preload and libusb fall through to the
    // host's /dev/bus/usb: never let a scenario reach real hardware. A bus
    // directory stays even when its last device is unplugged.
    g_mkdir_with_parents((impl_->root + "/dev/bus/usb/001").c_str(), 0755);
    for (const char* dir : kDriverDirs) {
        g_mkdir_with_parents((impl_->root + "/sys/bus/" + dir).c_str(), 0755);
        const std::string path = dir;
        // rfind with position 0 tests for a prefix. usb/drivers/usbhid puts "usbhid" in
        // driverDirs, so SyncDriverLinks does not make it again, while the platform driver's
        // directory is left out.
        if (path.rfind("usb/drivers/", 0) == 0) {
            impl_->driverDirs.insert(path.substr(std::strlen("usb/drivers/")));
        }
    }
    Impl* impl = impl_.get();
    // Starts once the usbhid directory exists. The callback keeps a bare pointer to Impl, so the
    // destructor has to stop the binding before anything else goes.
    impl_->usbhidBinding.Start(
        impl_->root + "/sys/bus/usb/drivers/usbhid",
        [impl](const std::string& interface, bool bind) { impl->BindUsbhid(interface, bind); });
    // A machine always has bus 1's root hub, launchers or not.
    impl_->buses[1].maxchild = kRootHubPorts;
    // The controller is added before the root hub that hangs below it.
    AddRecord(impl_->testbed, ControllerRecord(1));
    AddRecord(impl_->testbed, RootHubRecord(1, kRootHubPorts));
    impl_->rootHubs.push_back(AttachRootHub(*impl_, 1));
}

// The order matters throughout: sources of new calls are stopped first, then the emulation thread
// is ended, and only then is per-file state freed. The mutex is held just for the first block;
// holding it while the thread ends could leave that thread waiting for it in Record.
VirtualUsb::~VirtualUsb()
{
    impl_->usbhidBinding.Stop();
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->observer = nullptr;
        for (auto& device : impl_->devices) {
            ForgetWaitingTransfers(*device);
        }
    }
    for (auto& device : impl_->devices) {
        // Asks for listening rather than attached, since an unplugged device keeps its socket
        // until its node is taken again.
        if (device->listening) {
            umockdev_testbed_detach_ioctl(impl_->testbed, device->devnode.c_str(), nullptr);
        }
    }
    for (RootHub* hub : impl_->rootHubs) {
        umockdev_testbed_detach_ioctl(impl_->testbed, NodeName(hub->bus, hub->address).c_str(), nullptr);
    }
    // Clients closing now still find their files; forgetting them before
    // the emulation thread ends would race with one it is letting go of,
    // whose weak references GLib has already taken off the object.
    g_object_unref(impl_->testbed); // ends the emulation thread
    for (RootHub* hub : impl_->rootHubs) {
        // false, because the nodes were already detached above and the testbed no longer exists.
        DetachRootHub(*impl_, hub, false);
    }
    for (auto& device : impl_->devices) {
        ForgetClients(*device);
        // Makes SyncDriverLinks return at once when DropFile calls it, as the testbed it would
        // write to is gone.
        device->attached = false;
        for (auto& [client, file] : device->files) {
            impl_->DropFile(*device, file);
        }
        g_object_unref(device->handler);
        if (device->context != nullptr) {
            g_main_context_unref(device->context);
        }
    }
}

// Reserves port and address under the lock, builds the testbed entries without it, and lists the
// device last. Bad or taken places throw invalid_argument before anything is reserved; umockdev's
// refusals throw runtime_error. Returns the device node, the name the other methods take.
std::string VirtualUsb::AddDevice(const DeviceDescription& wanted)
{
    if (wanted.bus < 1 || wanted.bus > 999 || wanted.address < 2 || wanted.address > kMaxAddress) {
        throw std::invalid_argument("bus must be 1..999 and address 2..127 (1 is the root hub's)");
    }
    const std::string node = NodeName(wanted.bus, wanted.address);
    SysfsDevice layout;
    layout.bus = wanted.bus;
    layout.address = wanted.address;
    layout.identity = IdentityOf(wanted);
    layout.drivers[0] = wanted.driver0;
    layout.drivers[1] = wanted.driver1;

    std::unique_lock<std::mutex> lock(impl_->mutex);
    for (const auto& device : impl_->devices) {
        if (device->attached && device->devnode == node) {
            throw std::invalid_argument(node + " is taken");
        }
    }
    // The pointer outlives the lock because the list holds devices by unique_ptr, so growing the
    // list does not move them.
    Device* before = nullptr; // an unplugged device whose socket still listens at this node
    for (const auto& device : impl_->devices) {
        if (device->listening && device->devnode == node) {
            before = device.get();
        }
    }
    // Catches nodes held by hubs, which are not in devices. count() comes first because operator[]
    // would create the bus, and newBus below would then be false for a bus with no root hub yet.
    if (impl_->buses.count(wanted.bus) != 0 &&
        impl_->buses[wanted.bus].addresses.count(wanted.address) != 0) {
        throw std::invalid_argument(node + " is taken");
    }
    RootHub* parent = nullptr;
    if (!wanted.parent.empty()) {
        parent = impl_->FindHub(wanted.parent);
        if (parent == nullptr || parent->bus != wanted.bus) {
            throw std::invalid_argument("no hub at " + wanted.parent + " on bus " +
                                        std::to_string(wanted.bus));
        }
        layout.upstream = parent->chain;
    }
    // Has to be read before the next line, which creates the bus entry when there is none. The
    // reference taken there stays valid after the unlock, since a std::map does not move its
    // elements.
    const bool newBus = impl_->buses.count(wanted.bus) == 0;
    Impl::Bus& bus = impl_->buses[wanted.bus];
    std::set<int>& used = parent != nullptr ? parent->ports : bus.ports;
    int port = 1;
    // Takes the lowest free port: with 1 and 3 in use it stops at 2. A plugged-in hub refuses a
    // port beyond its maxchild, while a root hub is made larger further down.
    while (used.count(port) != 0) {
        ++port;
    }
    if (parent != nullptr && port > parent->maxchild) {
        throw std::invalid_argument("the hub at " + wanted.parent + " has no free port");
    }
    layout.port = port;
    used.insert(port);
    bus.addresses.insert(wanted.address);
    // The next search starts after the highest address given: taking 5 moves it to 6, taking 3
    // later leaves it at 6, and taking 127 wraps it to 2.
    if (wanted.address >= bus.nextAddress) {
        bus.nextAddress = wanted.address >= kMaxAddress ? 2 : wanted.address + 1;
    }
    auto device = std::make_unique<Device>(wanted, layout, node);
    device->owner = impl_.get();
    lock.unlock();

    // A bus other than 1 gets its controller and root hub with its first device, and they must
    // exist before the device's own record, which lies below them.
    if (newBus) {
        bus.maxchild = kRootHubPorts;
        AddRecord(impl_->testbed, ControllerRecord(wanted.bus));
        AddRecord(impl_->testbed, RootHubRecord(wanted.bus, bus.maxchild));
        RootHub* hub = AttachRootHub(*impl_, wanted.bus);
        if (impl_->shared) {
            ::chmod((impl_->root + "/ioctl" + RootHubNode(wanted.bus)).c_str(), 0777);
        }
        lock.lock();
        impl_->rootHubs.push_back(hub);
        lock.unlock();
    }
    // The ninth device directly on a bus gets port 9, past the initial 8, so maxchild in sysfs is
    // raised to 9 to cover it.
    if (parent == nullptr && port > bus.maxchild) {
        bus.maxchild = port;
        umockdev_testbed_set_attribute(impl_->testbed, RootHubSysPath(wanted.bus).c_str(), "maxchild",
                                       (std::to_string(port) + "\n").c_str());
    }
    AddRecord(impl_->testbed, DeviceRecord(layout, node));
    ::chmod((impl_->root + node).c_str(), 0664); // root:root 0664, as udev leaves a usb_device node
    for (int i = 0; i < kInterfaces; ++i) {
        AddRecord(impl_->testbed, InterfaceRecord(layout, i));
    }
    AddSysfsEntries(impl_->root, layout);

    device->handler = static_cast<UMockdevIoctlBase*>(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    // The signals are connected before the handler is attached, so that the first ioctl to arrive
    // already finds its answer.
    ConnectUsbfsHandler(*device);
    GError* error = nullptr;
    // Two handlers cannot serve one node, so the unplugged device's socket is closed only now.
    // Clearing its listening flag keeps the destructor from detaching the new device's socket in
    // its name.
    if (before != nullptr) {
        umockdev_testbed_detach_ioctl(impl_->testbed, node.c_str(), nullptr);
        lock.lock();
        before->listening = false;
        lock.unlock();
    }
    if (!umockdev_testbed_attach_ioctl(impl_->testbed, node.c_str(), device->handler, &error)) {
        std::string message = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        // Device has no destructor that would drop this reference.
        g_object_unref(device->handler);
        throw std::runtime_error("umockdev: " + message);
    }
    device->listening = true;
    if (impl_->shared) {
        ::chmod((impl_->root + "/ioctl" + node).c_str(), 0777); // connecting takes write access
    }
    // As the kernel announces them: the device, then its interfaces.
    SendUevent(impl_->root, {"add", DeviceSysPath(layout), "usb_device", node});
    for (int i = 0; i < kInterfaces; ++i) {
        SendUevent(impl_->root, {"add", InterfaceSysPath(layout, i), "usb_interface", ""});
    }
    lock.lock();
    impl_->SyncDriverEntries(*device);
    impl_->devices.push_back(std::move(device));
    return node;
}

namespace {
// hub.c's choose_devnum(): the lowest free address from the one after the
// last given, wrapping round to the lowest free one; 0 for a full bus.
int FreeAddress(const VirtualUsb::Impl::Bus& bus)
{
    // With nextAddress at 126 and both 126 and 127 in use, the first pass finds nothing and the
    // second starts again from 2.
    for (int pass = 0; pass < 2; ++pass) {
        for (int address = pass == 0 ? bus.nextAddress : 2; address <= kMaxAddress; ++address) {
            if (bus.addresses.count(address) == 0) {
                return address;
            }
        }
    }
    return 0;
}
} // namespace

// The address in the description is ignored, and its bus is only where the search starts: a full
// bus leads to the next number, and a bus not yet there is taken with address 2, for AddDevice to
// create. A parent hub ties the device to the hub's bus, so AddDevice throws if the search ends on
// another.
std::string VirtualUsb::Plug(const DeviceDescription& like)
{
    DeviceDescription wanted = like;
    std::unique_lock<std::mutex> lock(impl_->mutex);
    for (wanted.bus = like.bus;; ++wanted.bus) {
        auto it = impl_->buses.find(wanted.bus);
        if (it == impl_->buses.end()) {
            wanted.address = 2;
            break;
        }
        wanted.address = FreeAddress(it->second);
        if (wanted.address > 0) {
            break;
        }
    }
    lock.unlock();
    return AddDevice(wanted);
}

VirtualUsb::RootHub* VirtualUsb::Impl::HubAt(int bus, const std::vector<int>& chain)
{
    // Devices directly on a root hub have an empty chain. Unplug takes the null as the sign to
    // free the port in Bus instead.
    if (chain.empty()) {
        return nullptr;
    }
    for (RootHub* hub : rootHubs) {
        if (hub->bus == bus && hub->chain == chain) {
            return hub;
        }
    }
    return nullptr;
}

VirtualUsb::RootHub* VirtualUsb::Impl::FindHub(const std::string& portPath)
{
    for (RootHub* hub : rootHubs) {
        if (hub->chain.empty()) {
            continue;
        }
        // A hub's chain ends with its own port, so {1, 2} is split into upstream {1} and port 2,
        // the form PortPathOf takes.
        SysfsDevice where;
        where.bus = hub->bus;
        where.upstream.assign(hub->chain.begin(), hub->chain.end() - 1);
        where.port = hub->chain.back();
        if (PortPathOf(where) == portPath) {
            return hub;
        }
    }
    return nullptr;
}

// Reserves as AddDevice does, but never enlarges a root hub: no free port there is an error. The
// hub joins rootHubs and not devices, so methods that look up a device node, Unplug among them,
// throw for it. Returns the port path, which is what a parent is named by.
std::string VirtualUsb::AddHub(int ports, const std::string& parentPath)
{
    if (ports < 1 || ports > 31) {
        throw std::invalid_argument("a hub has 1..31 ports");
    }
    SysfsDevice layout;
    std::unique_lock<std::mutex> lock(impl_->mutex);
    RootHub* parent = nullptr;
    if (!parentPath.empty()) {
        parent = impl_->FindHub(parentPath);
        if (parent == nullptr) {
            throw std::invalid_argument("no hub at " + parentPath);
        }
        layout.bus = parent->bus;
        layout.upstream = parent->chain;
    }
    Impl::Bus& bus = impl_->buses[layout.bus];
    layout.address = FreeAddress(bus);
    std::set<int>& used = parent != nullptr ? parent->ports : bus.ports;
    int port = 1;
    while (used.count(port) != 0) {
        ++port;
    }
    // FreeAddress gives 0 for a full bus. All three checks come before the port and address are
    // entered, so a refusal reserves nothing.
    if (layout.address == 0 || (parent != nullptr && port > parent->maxchild) ||
        (parent == nullptr && port > bus.maxchild)) {
        throw std::invalid_argument("no free address or port for a hub");
    }
    layout.port = port;
    used.insert(port);
    bus.addresses.insert(layout.address);
    bus.nextAddress = layout.address >= kMaxAddress ? 2 : layout.address + 1;
    const std::string node = NodeName(layout.bus, layout.address);
    lock.unlock();

    AddRecord(impl_->testbed, HubRecord(layout, ports, node));
    ::chmod((impl_->root + node).c_str(), 0664);
    RootHub* hub = AttachHub(*impl_, layout, ports, node);
    lock.lock();
    if (impl_->shared) {
        ::chmod((impl_->root + "/ioctl" + node).c_str(), 0777);
    }
    impl_->rootHubs.push_back(hub);
    lock.unlock();
    SendUevent(impl_->root, {"add", DeviceSysPath(layout), "usb_device", node});
    return PortPathOf(layout);
}

std::vector<std::string> VirtualUsb::AddLaunchers(int count, const DeviceDescription& like)
{
    std::vector<std::string> nodes;
    for (int i = 0; i < count; ++i) {
        nodes.push_back(Plug(like));
    }
    return nodes;
}

namespace {
// Call with the lock held. Unplugged devices are found as well, so a caller that needs a live one
// has to check attached. An unknown node throws and never gives null.
template <typename Devices> auto& Find(Devices& devices, const std::string& devnode)
{
    // The newest first: a node unplugged and taken again names the new device.
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
        if ((*it)->devnode == devnode) {
            return **it;
        }
    }
    throw std::invalid_argument("no virtual device " + devnode);
}
} // namespace

void VirtualUsb::Unplug(const std::string& devnode)
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    Device& device = Find(impl_->devices, devnode);
    if (!device.attached) {
        return;
    }
    // umockdev removes the interfaces it made, where it made them.
    impl_->ShowConfiguration(device, kConfigurationValue);
    // Cleared before the calls below because they go by it: MarkOpenFaults, for one, removes its
    // mark only when the device is detached or has no open fault.
    device.attached = false;
    impl_->SyncDriverEntries(device);
    impl_->MarkOpenFaults(device);
    EndEverything(device);
    // The model lets go of the files, but their entries stay in the map, since programs may still
    // have them open and close them later.
    for (auto& [client, file] : device.files) {
        device.model.CloseFile(file.id);
    }
    if (RootHub* parent = impl_->HubAt(device.sysfs.bus, device.sysfs.upstream)) {
        parent->ports.erase(device.sysfs.port);
    } else {
        impl_->buses[device.sysfs.bus].ports.erase(device.sysfs.port);
    }
    impl_->buses[device.sysfs.bus].addresses.erase(device.sysfs.address);
    // Copied so that the announcements and removals below can run without the lock.
    const SysfsDevice layout = device.sysfs;
    lock.unlock();
    EndWaitingTransfers(device, ESHUTDOWN);

    // Its socket keeps listening until the node is taken again. A program
    // that opened the node just before this has connected, or is about to,
    // without being accepted yet; closing the socket now would reset that
    // connection, and umockdev's preload aborts the program at its next
    // ioctl. Accepted, it gets ENODEV, as from a kernel's file of a device gone.

    // The interfaces go first, then the device, each announced while its entry is still there.
    for (int i = 0; i < kInterfaces; ++i) {
        SendUevent(impl_->root, {"remove", InterfaceSysPath(layout, i), "usb_interface", ""});
    }
    SendUevent(impl_->root, {"remove", DeviceSysPath(layout), "usb_device", devnode});
    for (int i = 0; i < kInterfaces; ++i) {
        umockdev_testbed_remove_device(impl_->testbed, InterfaceSysPath(layout, i).c_str());
    }
    umockdev_testbed_remove_device(impl_->testbed, DeviceSysPath(layout).c_str());
    // Linux numbers usbfs nodes with 128 minors per bus, so bus 2, address 3 gives 128 + 3 - 1 =
    // 130 and the entry 189:130.
    const int minor = (layout.bus - 1) * 128 + layout.address - 1;
    ::unlink((impl_->root + "/sys/dev/char/189:" + std::to_string(minor)).c_str());
    ::unlink((impl_->root + devnode).c_str()); // in case umockdev kept it
    // Puts the bus directory back if it went with its last node, for the reason given in the
    // constructor.
    g_mkdir_with_parents((impl_->root + devnode.substr(0, devnode.rfind('/'))).c_str(), 0755);
}

bool VirtualUsb::Attached(const std::string& devnode) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return Find(impl_->devices, devnode).attached;
}

std::string VirtualUsb::PortPath(const std::string& devnode) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const Device& device = Find(impl_->devices, devnode);
    return PortPathOf(device.sysfs);
}

std::string VirtualUsb::SysfsPath(const std::string& devnode) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return DeviceSysPath(Find(impl_->devices, devnode).sysfs);
}

void VirtualUsb::InjectFault(const std::string& devnode, const Fault& fault)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Device& device = Find(impl_->devices, devnode);
    device.model.AddFault(fault);
    impl_->MarkOpenFaults(device);
}

void VirtualUsb::Impl::MarkOpenFaults(Device& device)
{
    // 13 is the length of "/dev/bus/usb/", which leaves "001/002". The slash in it then becomes a
    // dot, so the mark is one file, ending in 001.002, and needs no directory per bus.
    std::string mark = root + KORVEL_SIM_OPEN_FAULT_MARK + device.devnode.substr(13);
    mark[mark.rfind('/')] = '.';
    // The mark is worked out afresh from the model each time, so this can be called after any
    // change to faults or attachment.
    if (device.attached && device.model.HasFault(OpKind::Open)) {
        ::mkdir(WaitDir().c_str(), 0755);
        if (FILE* file = std::fopen(mark.c_str(), "w")) {
            std::fclose(file);
        }
    } else {
        ::unlink(mark.c_str());
    }
}

void VirtualUsb::ClearLastingFaults(const std::string& devnode)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Device& device = Find(impl_->devices, devnode);
    device.model.ClearLastingFaults();
    impl_->MarkOpenFaults(device);
}

void VirtualUsb::UnplugAfterEnumeration(const std::string& devnode)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Find(impl_->devices, devnode).unplugAfterEnumeration = true;
}

void VirtualUsb::HoldClaim(const std::string& devnode, unsigned interface)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Device& device = Find(impl_->devices, devnode);
    device.model.HoldForOtherProcess(interface);
    // Both calls read the holder from the model, so they follow the change to it; the first
    // updates the interface's own driver link, the second the links in the drivers' directories.
    impl_->SyncDriverLinks(device);
    impl_->SyncDriverEntries(device);
}

void VirtualUsb::DropClaim(const std::string& devnode, unsigned interface)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Device& device = Find(impl_->devices, devnode);
    device.model.DropOtherProcess(interface);
    impl_->SyncDriverLinks(device);
    impl_->SyncDriverEntries(device);
}

std::vector<Operation> VirtualUsb::Operations(const std::string& devnode) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const Device& device = Find(impl_->devices, devnode);
    return std::vector<Operation>(device.log.begin(), device.log.end());
}

// Unplugged devices are cleared too. The sequence counter runs on, so later operations still have
// higher numbers than those read before.
void VirtualUsb::ClearOperations()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& device : impl_->devices) {
        std::deque<Operation>().swap(device->log); // clear() would keep the deque's block map
    }
}

void VirtualUsb::SetLogLimit(std::size_t operations)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->logLimit = operations;
    for (auto& device : impl_->devices) {
        // Trims what is already logged at once; Record keeps to the limit from then on. 0 lifts
        // the limit and removes nothing.
        while (operations > 0 && device->log.size() > operations) {
            device->log.pop_front();
        }
    }
}

std::vector<std::string> VirtualUsb::Devnodes() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<std::string> nodes;
    for (const auto& device : impl_->devices) {
        if (device->attached) {
            nodes.push_back(device->devnode);
        }
    }
    return nodes;
}

void VirtualUsb::SetObserver(Observer observer)
{
    // Taken in the same order as in Record, since the opposite order could deadlock. Once this
    // returns, the former observer is no longer running and will not be called again.
    const std::lock_guard<std::mutex> notifying(impl_->notifying);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->observer = std::move(observer);
}

std::string VirtualUsb::Dir() const
{
    return impl_->root;
}

void VirtualUsb::Share()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Devices, hubs and buses added later read this flag and open their sockets themselves; the
    // loops below deal with those already there.
    impl_->shared = true;
    ::chmod(impl_->root.c_str(), 0755); // made private by mkdtemp
    ::chmod((impl_->root + "/ioctl/_default").c_str(), 0777);
    for (RootHub* hub : impl_->rootHubs) {
        ::chmod((impl_->root + "/ioctl" + NodeName(hub->bus, hub->address)).c_str(), 0777);
    }
    for (const auto& device : impl_->devices) {
        if (device->attached) {
            ::chmod((impl_->root + "/ioctl" + device->devnode).c_str(), 0777);
        }
    }
}

double VirtualUsb::Seconds() const
{
    // Counts from the same start as the seconds in the log, so the two can be compared directly.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - impl_->start).count();
}

// Our preload ahead of umockdev's: installed, it lies in korvel-sim's own
// library folder (found from where the program is, for any prefix); else it
// is where the build made it.
std::string Preload()
{
    char exe[4096];
    // readlink() adds no terminating zero, so the string is built from the returned length. On
    // failure n is -1 and the build's own path is used.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        const std::string path(exe, static_cast<std::size_t>(n));
        const std::string installed = path.substr(0, path.rfind('/') + 1) + KORVEL_SIM_INSTALLED_PRELOAD;
        if (access(installed.c_str(), R_OK) == 0) {
            // The loader takes the list in order, so our library comes before umockdev's and sees
            // the calls first.
            return installed + ":libumockdev-preload.so.0";
        }
    }
    return KORVEL_SIM_PRELOAD;
}

std::vector<std::string> PreloadEnvironment(const VirtualUsb& usb)
{
    return {"UMOCKDEV_DIR=" + usb.Dir(), "LD_PRELOAD=" + Preload()};
}

} // namespace sim
