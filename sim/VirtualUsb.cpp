#include "VirtualUsb.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace sim {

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
    return "?";
}

std::vector<Session> CommandCycles(const std::vector<Operation>& log)
{
    auto isEnumeration = [](const Operation& op) {
        return op.kind == OpKind::Open || op.kind == OpKind::ConnectInfo || op.kind == OpKind::HubPortInfo ||
               op.kind == OpKind::Close;
    };
    std::vector<Session> sessions;
    for (const Operation& op : log) {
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

// A full-speed HID device with two interfaces, each with one interrupt IN endpoint.
std::vector<std::uint8_t> Descriptors(std::uint16_t vendor, std::uint16_t product)
{
    std::vector<std::uint8_t> d = {
        18,
        1,
        0x10,
        0x01,
        0,
        0,
        0,
        8, // device: USB 1.1, EP0 8 bytes
        std::uint8_t(vendor & 0xff),
        std::uint8_t(vendor >> 8),
        std::uint8_t(product & 0xff),
        std::uint8_t(product >> 8),
        0x00,
        0x01,
        0,
        0,
        0,
        1, // bcdDevice 1.00, no strings, 1 config
        9,
        2,
        59,
        0,
        2,
        1,
        0,
        0x80,
        50, // configuration 1, two interfaces, 100 mA
    };
    for (std::uint8_t ifno = 0; ifno < 2; ++ifno) {
        const std::uint8_t iface[] = {9, 4, ifno, 0, 1, 3, 0, 0, 0}; // HID, no boot protocol
        const std::uint8_t hid[] = {9, 0x21, 0x10, 0x01, 0,
                                    1, 0x22, 52,   0}; // HID 1.10, one report descriptor
        const std::uint8_t ep[] = {7, 5, std::uint8_t(0x81 + ifno), 3, 8, 0, 20}; // interrupt IN
        d.insert(d.end(), std::begin(iface), std::end(iface));
        d.insert(d.end(), std::begin(hid), std::end(hid));
        d.insert(d.end(), std::begin(ep), std::end(ep));
    }
    return d;
}

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    char buf[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

struct DataRef {
    UMockdevIoctlData* data = nullptr;
    explicit DataRef(UMockdevIoctlData* d) : data(d) {}
    ~DataRef()
    {
        if (data != nullptr) {
            umockdev_ioctl_data_unref(data);
        }
    }
    DataRef(const DataRef&) = delete;
    DataRef& operator=(const DataRef&) = delete;
};

} // namespace

struct VirtualUsb::Device {
    VirtualUsb::Impl* owner = nullptr;
    DeviceSpec wanted; // as the device was added
    std::string devnode;
    std::string drivers[2];
    std::vector<Operation> log;
    std::vector<Fault> faults;
    bool unplugAfterEnumeration = false;
    UMockdevIoctlBase* handler = nullptr;
};

struct VirtualUsb::Impl {
    UMockdevTestbed* testbed = nullptr;
    std::string root;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Device>> devices;
    Observer observer;
    std::uint64_t sequence = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // Logs op and returns the errno of a matching fault (0 when none).
    int Record(Device& device, Operation op)
    {
        Observer notify;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = device.faults.begin(); it != device.faults.end(); ++it) {
                if (it->kind == op.kind) {
                    op.error = it->error;
                    if (!it->always) {
                        device.faults.erase(it);
                    }
                    break;
                }
            }
            op.sequence = ++sequence;
            op.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            device.log.push_back(op);
            notify = observer;
        }
        if (notify) {
            notify(device.devnode, op);
        }
        return op.error;
    }
};

namespace {

using Device = VirtualUsb::Device;

void Complete(UMockdevIoctlClient* client, long result, int error)
{
    if (error != 0) {
        umockdev_ioctl_client_complete(client, -1, error);
    } else {
        umockdev_ioctl_client_complete(client, result, 0);
    }
}

constexpr unsigned long RequestNumber(unsigned long request)
{
    return request & 0xffffUL; // _IOC_TYPE and _IOC_NR
}

Operation Op(OpKind kind)
{
    Operation op;
    op.kind = kind;
    return op;
}

unsigned ReadUnsigned(UMockdevIoctlData* arg)
{
    DataRef v(umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr));
    unsigned value = 0;
    if (v.data != nullptr) {
        std::memcpy(&value, v.data->data, sizeof value);
    }
    return value;
}

} // namespace
} // namespace sim

// GObject signal handlers: plain functions with the device as user data.
extern "C" {

static void OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer user)
{
    auto* device = static_cast<sim::VirtualUsb::Device*>(user);
    device->owner->Record(*device, sim::Op(sim::OpKind::Open));
}

static void OnClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer user)
{
    auto* device = static_cast<sim::VirtualUsb::Device*>(user);
    device->owner->Record(*device, sim::Op(sim::OpKind::Close));
}

static gboolean OnHandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
{
    using sim::OpKind;
    auto* device = static_cast<sim::VirtualUsb::Device*>(user);
    sim::VirtualUsb::Impl& usb = *device->owner;
    // libusb 0.1 spells some requests with other direction bits (and the
    // value arrives sign-extended): match on type and number only.
    const unsigned long request = sim::RequestNumber(umockdev_ioctl_client_get_request(client));
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    sim::Operation op;

    switch (request) {
    case sim::RequestNumber(USBDEVFS_CONNECTINFO): {
        op.kind = OpKind::ConnectInfo;
        int error = usb.Record(*device, op);
        sim::DataRef info(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_connectinfo), nullptr));
        if (info.data != nullptr && error == 0) {
            usbdevfs_connectinfo ci{};
            ci.devnum = static_cast<unsigned>(device->wanted.address);
            ci.slow = 0;
            std::memcpy(info.data->data, &ci, sizeof ci);
        }
        sim::Complete(client, 0, error);
        return TRUE;
    }
    case sim::RequestNumber(USBDEVFS_SETCONFIGURATION):
        op.kind = OpKind::SetConfiguration;
        op.value = sim::ReadUnsigned(arg);
        sim::Complete(client, 0, usb.Record(*device, op));
        return TRUE;
    case sim::RequestNumber(USBDEVFS_CLAIMINTERFACE):
    case sim::RequestNumber(USBDEVFS_RELEASEINTERFACE): {
        op.kind = request == sim::RequestNumber(USBDEVFS_CLAIMINTERFACE) ? OpKind::Claim : OpKind::Release;
        op.value = sim::ReadUnsigned(arg);
        int error = usb.Record(*device, op);
        if (error == 0 && op.kind == OpKind::Claim && op.value < 2) {
            std::lock_guard<std::mutex> lock(usb.mutex);
            if (!device->drivers[op.value].empty()) {
                error = EBUSY; // a kernel driver still holds it, as on a real machine
                device->log.back().error = error;
            }
        }
        sim::Complete(client, 0, error);
        return TRUE;
    }
    case sim::RequestNumber(USBDEVFS_GETDRIVER): {
        sim::DataRef gd(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr));
        usbdevfs_getdriver query{};
        if (gd.data != nullptr) {
            std::memcpy(&query, gd.data->data, sizeof query);
        }
        op.kind = OpKind::GetDriver;
        op.value = query.interface;
        int error = usb.Record(*device, op);
        std::string driver;
        {
            std::lock_guard<std::mutex> lock(usb.mutex);
            if (query.interface < 2) {
                driver = device->drivers[query.interface];
            }
        }
        if (error == 0 && driver.empty()) {
            error = ENODATA; // what the kernel answers for an unbound interface
            device->log.back().error = error;
        }
        if (error == 0 && gd.data != nullptr) {
            std::snprintf(query.driver, sizeof query.driver, "%s", driver.c_str());
            std::memcpy(gd.data->data, &query, sizeof query);
        }
        sim::Complete(client, 0, error);
        return TRUE;
    }
    case sim::RequestNumber(USBDEVFS_IOCTL): {
        sim::DataRef wrapped(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr));
        usbdevfs_ioctl inner{};
        if (wrapped.data != nullptr) {
            std::memcpy(&inner, wrapped.data->data, sizeof inner);
        }
        if (sim::RequestNumber(static_cast<unsigned long>(inner.ioctl_code)) ==
            sim::RequestNumber(USBDEVFS_HUB_PORTINFO)) {
            op.kind = OpKind::HubPortInfo;
            int error = usb.Record(*device, op);
            bool unplug = false;
            {
                std::lock_guard<std::mutex> lock(usb.mutex);
                unplug = device->unplugAfterEnumeration;
                device->unplugAfterEnumeration = false;
            }
            if (unplug) {
                ::unlink((usb.root + device->devnode).c_str());
            }
            sim::Complete(client, 0, error != 0 ? error : ENOSYS); // not a hub
            return TRUE;
        }
        if (sim::RequestNumber(static_cast<unsigned long>(inner.ioctl_code)) ==
            sim::RequestNumber(USBDEVFS_DISCONNECT)) {
            op.kind = OpKind::Detach;
            op.value = static_cast<unsigned long>(inner.ifno);
            int error = usb.Record(*device, op);
            if (error == 0) {
                std::lock_guard<std::mutex> lock(usb.mutex);
                if (inner.ifno >= 0 && inner.ifno < 2 && !device->drivers[inner.ifno].empty()) {
                    device->drivers[inner.ifno].clear();
                } else {
                    error = ENODATA;
                    device->log.back().error = error;
                }
            }
            sim::Complete(client, 0, error);
            return TRUE;
        }
        op.kind = OpKind::Other;
        op.value = static_cast<unsigned long>(inner.ioctl_code);
        sim::Complete(client, 0, usb.Record(*device, op) != 0 ? op.error : ENOTTY);
        return TRUE;
    }
    case sim::RequestNumber(USBDEVFS_CONTROL): {
        sim::DataRef ct(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), nullptr));
        usbdevfs_ctrltransfer setup{};
        if (ct.data != nullptr) {
            std::memcpy(&setup, ct.data->data, sizeof setup);
        }
        op.kind = OpKind::Control;
        op.control.requestType = setup.bRequestType;
        op.control.request = setup.bRequest;
        op.control.value = setup.wValue;
        op.control.index = setup.wIndex;
        op.control.length = setup.wLength;
        op.control.timeout = setup.timeout;
        if (setup.wLength > 0 && ct.data != nullptr) {
            sim::DataRef bytes(umockdev_ioctl_data_resolve(ct.data, offsetof(usbdevfs_ctrltransfer, data),
                                                           setup.wLength, nullptr));
            if (bytes.data != nullptr) {
                op.control.data.assign(bytes.data->data, bytes.data->data + bytes.data->data_len);
            }
        }
        int error = usb.Record(*device, op);
        sim::Complete(client, setup.wLength, error);
        return TRUE;
    }
    default:
        op.kind = OpKind::Other;
        op.value = request;
        int error = usb.Record(*device, op);
        sim::Complete(client, 0, error != 0 ? error : ENOTTY);
        return TRUE;
    }
}

} // extern "C"

namespace sim {

VirtualUsb::VirtualUsb() : impl_(std::make_unique<Impl>())
{
    impl_->testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
    impl_->root = root;
    g_free(root);
    // Without a bus directory of its own the preload falls through to the
    // host's /dev/bus/usb: never let a scenario reach real hardware.
    g_mkdir_with_parents((impl_->root + "/dev/bus/usb").c_str(), 0755);
}

VirtualUsb::~VirtualUsb()
{
    for (auto& device : impl_->devices) {
        umockdev_testbed_detach_ioctl(impl_->testbed, device->devnode.c_str(), nullptr);
        g_object_unref(device->handler);
    }
    g_object_unref(impl_->testbed);
}

std::string VirtualUsb::AddDevice(const DeviceSpec& wanted)
{
    if (wanted.bus < 1 || wanted.bus > 999 || wanted.address < 1 || wanted.address > 127) {
        throw std::invalid_argument("bus must be 1..999 and address 1..127");
    }
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", wanted.bus, wanted.address);
    auto device = std::make_unique<Device>();
    device->owner = impl_.get();
    device->wanted = wanted;
    device->devnode = node;
    device->drivers[0] = wanted.driver0;
    device->drivers[1] = wanted.driver1;

    char record[4096];
    const int minor = (wanted.bus - 1) * 128 + wanted.address - 1;
    std::snprintf(record, sizeof record,
                  "P: /devices/virtual-usb/usb%d/%d-%d\n"
                  "N: %s=%s\n"
                  "E: SUBSYSTEM=usb\n"
                  "E: DEVTYPE=usb_device\n"
                  "E: DEVNAME=%s\n"
                  "A: dev=189:%d\n"
                  "A: busnum=%d\n"
                  "A: devnum=%d\n"
                  "A: idVendor=%04x\n"
                  "A: idProduct=%04x\n",
                  wanted.bus, wanted.bus, wanted.address, node + 5,
                  Hex(Descriptors(wanted.vendor, wanted.product)).c_str(), node, minor, wanted.bus,
                  wanted.address, wanted.vendor, wanted.product);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(impl_->testbed, record, &error)) {
        std::string message = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("umockdev: " + message);
    }

    device->handler = static_cast<UMockdevIoctlBase*>(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    g_signal_connect(device->handler, "client-connected", G_CALLBACK(OnClientConnected), device.get());
    g_signal_connect(device->handler, "client-vanished", G_CALLBACK(OnClientVanished), device.get());
    g_signal_connect(device->handler, "handle-ioctl", G_CALLBACK(OnHandleIoctl), device.get());
    if (!umockdev_testbed_attach_ioctl(impl_->testbed, node, device->handler, &error)) {
        std::string message = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        g_object_unref(device->handler);
        throw std::runtime_error("umockdev: " + message);
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->devices.push_back(std::move(device));
    return node;
}

std::vector<std::string> VirtualUsb::AddLaunchers(int count, const DeviceSpec& like)
{
    std::vector<std::string> nodes;
    for (int i = 0; i < count; ++i) {
        DeviceSpec wanted = like;
        wanted.bus = like.bus + i / 127;
        wanted.address = 1 + i % 127;
        nodes.push_back(AddDevice(wanted));
    }
    return nodes;
}

namespace {
template <typename Devices> auto& Find(Devices& devices, const std::string& devnode)
{
    for (auto& device : devices) {
        if (device->devnode == devnode) {
            return *device;
        }
    }
    throw std::invalid_argument("no virtual device " + devnode);
}
} // namespace

void VirtualUsb::InjectFault(const std::string& devnode, const Fault& fault)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Find(impl_->devices, devnode).faults.push_back(fault);
}

void VirtualUsb::UnplugAfterEnumeration(const std::string& devnode)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Find(impl_->devices, devnode).unplugAfterEnumeration = true;
}

std::vector<Operation> VirtualUsb::Operations(const std::string& devnode) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return Find(impl_->devices, devnode).log;
}

void VirtualUsb::ClearOperations()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& device : impl_->devices) {
        device->log.clear();
    }
}

std::vector<std::string> VirtualUsb::Devnodes() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<std::string> nodes;
    for (const auto& device : impl_->devices) {
        nodes.push_back(device->devnode);
    }
    return nodes;
}

void VirtualUsb::SetObserver(Observer observer)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->observer = std::move(observer);
}

std::string VirtualUsb::Dir() const
{
    return impl_->root;
}

std::vector<std::string> PreloadEnvironment(const VirtualUsb& usb)
{
    return {"UMOCKDEV_DIR=" + usb.Dir(), "LD_PRELOAD=libumockdev-preload.so.0"};
}

} // namespace sim
