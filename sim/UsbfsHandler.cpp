// usbfs ioctls as they reach a virtual device through umockdev: one function
// per request, each deciding as devio.c does and logging what arrived.
// Runs on umockdev's emulation thread; every handler ends the client's call
// with umockdev_ioctl_client_complete, or the client would block.
#include "VirtualDevice.h"

#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace sim {

// Takes the weak reference whose going is the client's close, once per
// file; with the lock held, so that teardown never sees a file whose
// reference is not yet (or no longer) there.
void WatchClose(VirtualUsb::Device& device, UMockdevIoctlClient* client, OpenFile& file);

namespace {

using Device = VirtualUsb::Device;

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

UMockdevIoctlData* Resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t length)
{
    return parent == nullptr || length == 0 ? nullptr
                                            : umockdev_ioctl_data_resolve(parent, offset, length, nullptr);
}

void Complete(UMockdevIoctlClient* client, long result, int error)
{
    if (error != 0) {
        umockdev_ioctl_client_complete(client, -1, error);
    } else {
        umockdev_ioctl_client_complete(client, result, 0);
    }
}

// libusb 0.1 spells some requests with other direction bits (and the value
// arrives sign-extended): match on type and number only.
constexpr unsigned long RequestNumber(unsigned long request)
{
    return request & 0xffffUL;
}

Operation Op(OpKind kind, unsigned long value = 0)
{
    Operation op;
    op.kind = kind;
    op.value = value;
    return op;
}

unsigned ReadUnsigned(UMockdevIoctlData* arg)
{
    DataRef v(Resolve(arg, 0, sizeof(unsigned)));
    unsigned value = 0;
    if (v.data != nullptr) {
        std::memcpy(&value, v.data->data, sizeof value);
    }
    return value;
}

ControlTransfer Transfer(const ControlSetup& setup, std::uint32_t timeout)
{
    ControlTransfer c;
    c.requestType = setup.requestType;
    c.request = setup.request;
    c.value = setup.value;
    c.index = setup.index;
    c.length = setup.length;
    c.timeout = timeout;
    return c;
}

constexpr std::uint16_t kPageSize = 4096;
constexpr int kUsbfsMemory = 16 * 1024 * 1024; // usbfs_memory_mb's default: more is ENOMEM

// Everything one ioctl needs: the device, the open file, the lock.
struct Call {
    Device& device;
    VirtualUsb::Impl& usb;
    UMockdevIoctlClient* client;
    UMockdevIoctlData* arg;
    std::unique_lock<std::mutex> lock;
    OpenFile* file;

    Call(Device& d, UMockdevIoctlClient* c)
        : device(d), usb(*d.owner), client(c), arg(umockdev_ioctl_client_get_arg(c)), lock(usb.mutex),
          file(&d.files[c])
    {
        if (file->id == kNoFile) { // opened before we listened
            file->id = usb.nextFile++;
        }
        WatchClose(d, c, *file);
    }

    // The errno every call of this file fails with before reaching the
    // device: gone (ENODEV), or an open that was refused.
    int Refusal(bool enumeration)
    {
        if (!device.attached) {
            return ENODEV;
        }
        if (!enumeration && !file->openChecked) {
            // An open fault hits the open a program talks through, not the
            // ones libusb makes to enumerate; umockdev cannot fail open()
            // itself, so every call of that file fails instead.
            file->openChecked = true;
            file->refused = device.model.TakeFault(OpKind::Open);
            // Its open is among the newest entries: look from the end.
            for (auto op = device.log.rbegin(); op != device.log.rend(); ++op) {
                if (op->sequence == file->openSequence) {
                    op->error = file->refused;
                    break;
                }
            }
        }
        return file->refused;
    }

    // Logs op with its errno, completes the call and lets the lock go.
    void Finish(Operation op, int error, long result = 0)
    {
        op.error = error;
        usb.SyncDriverLinks(device);
        lock.unlock();
        usb.Record(device, op);
        Complete(client, result, error);
    }
};

void ConnectInfo(Call& call)
{
    const int error = call.Refusal(true);
    DataRef info(Resolve(call.arg, 0, sizeof(usbdevfs_connectinfo)));
    if (info.data != nullptr && error == 0) {
        usbdevfs_connectinfo ci{};
        ci.devnum = static_cast<unsigned>(call.device.sysfs.address);
        ci.slow = 0; // full speed
        std::memcpy(info.data->data, &ci, sizeof ci);
    }
    call.Finish(Op(OpKind::ConnectInfo), error);
}

void GetCapabilities(Call& call)
{
    int error = call.Refusal(false);
    DataRef caps(Resolve(call.arg, 0, sizeof(std::uint32_t)));
    if (error == 0 && caps.data != nullptr) {
        const std::uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                    USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        std::memcpy(caps.data->data, &value, sizeof value);
    }
    call.Finish(Op(OpKind::Other, USBDEVFS_GET_CAPABILITIES), error);
}

void SetConfiguration(Call& call)
{
    const int value = static_cast<int>(ReadUnsigned(call.arg));
    int error = call.Refusal(false);
    if (error == 0) {
        error = call.device.model.TakeFault(OpKind::SetConfiguration);
    }
    if (error == 0) {
        error = call.device.model.SetConfiguration(value);
    }
    call.Finish(Op(OpKind::SetConfiguration, static_cast<unsigned>(value)), error);
}

void ClaimOrRelease(Call& call, OpKind kind)
{
    const unsigned interface = ReadUnsigned(call.arg);
    int error = call.Refusal(false);
    if (error == 0) {
        error = call.device.model.TakeFault(kind);
    }
    if (error == 0) {
        error = kind == OpKind::Claim ? call.device.model.ClaimInterface(call.file->id, interface)
                                      : call.device.model.ReleaseInterface(call.file->id, interface);
    }
    call.Finish(Op(kind, interface), error);
}

void GetDriver(Call& call)
{
    DataRef gd(Resolve(call.arg, 0, sizeof(usbdevfs_getdriver)));
    usbdevfs_getdriver query{};
    if (gd.data != nullptr) {
        std::memcpy(&query, gd.data->data, sizeof query);
    }
    int error = call.Refusal(false);
    std::string driver;
    if (error == 0) {
        error = call.device.model.GetDriver(query.interface, &driver);
    }
    if (error == 0 && gd.data != nullptr) {
        std::snprintf(query.driver, sizeof query.driver, "%s", driver.c_str());
        std::memcpy(gd.data->data, &query, sizeof query);
    }
    call.Finish(Op(OpKind::GetDriver, query.interface), error);
}

// USBDEVFS_IOCTL: a request for the driver of one interface.
void DriverIoctl(Call& call)
{
    DataRef wrapped(Resolve(call.arg, 0, sizeof(usbdevfs_ioctl)));
    usbdevfs_ioctl inner{};
    if (wrapped.data != nullptr) {
        std::memcpy(&inner, wrapped.data->data, sizeof inner);
    }
    const unsigned long code = RequestNumber(static_cast<unsigned long>(inner.ioctl_code));
    if (code == RequestNumber(USBDEVFS_HUB_PORTINFO)) {
        int error = call.Refusal(true);
        if (call.device.unplugAfterEnumeration) {
            call.device.unplugAfterEnumeration = false;
            ::unlink((call.usb.root + call.device.devnode).c_str());
        }
        // Interface 0's driver has no ioctls: the device is not a hub.
        call.Finish(Op(OpKind::HubPortInfo), error != 0 ? error : ENOTTY);
        return;
    }
    int error = call.Refusal(false);
    if (code == RequestNumber(USBDEVFS_DISCONNECT)) {
        if (error == 0) {
            error = inner.ifno < 0 ? EINVAL
                                   : call.device.model.DisconnectDriver(static_cast<unsigned>(inner.ifno));
        }
        call.Finish(Op(OpKind::Detach, static_cast<unsigned long>(inner.ifno)), error);
        return;
    }
    call.Finish(Op(OpKind::Other, static_cast<unsigned long>(inner.ioctl_code)), error != 0 ? error : ENOTTY);
}

// The checks usbfs makes, then the device's own answer (a fault the test
// arranged, a stall, or bytes); `in` gets what goes back to the host.
int ControlThroughUsbfs(Call& call, const ControlSetup& setup, const Bytes& out, Bytes* in)
{
    int error = call.Refusal(false);
    if (error == 0) {
        error = call.device.model.CheckControlRecipient(call.file->id, setup);
    }
    if (error == 0) {
        error = call.device.model.TakeFault(OpKind::Control);
    }
    if (error == 0) {
        error = call.device.model.AnswerControl(setup, out, in);
    }
    return error;
}

// USBDEVFS_CONTROL: the synchronous transfer libusb 0.1 uses.
void Control(Call& call)
{
    DataRef ct(Resolve(call.arg, 0, sizeof(usbdevfs_ctrltransfer)));
    usbdevfs_ctrltransfer raw{};
    if (ct.data != nullptr) {
        std::memcpy(&raw, ct.data->data, sizeof raw);
    }
    const ControlSetup setup{raw.bRequestType, raw.bRequest, raw.wValue, raw.wIndex, raw.wLength};
    if (setup.length > kPageSize) {
        Operation op = Op(OpKind::Control);
        op.control = Transfer(setup, raw.timeout);
        call.Finish(op, EINVAL); // proc_control takes at most a page
        return;
    }
    const bool toHost = (setup.requestType & 0x80) != 0;
    DataRef bytes(Resolve(ct.data, offsetof(usbdevfs_ctrltransfer, data), setup.length));
    Operation op = Op(OpKind::Control);
    op.control = Transfer(setup, raw.timeout);
    Bytes out;
    if (!toHost && bytes.data != nullptr) {
        out.assign(bytes.data->data, bytes.data->data + bytes.data->data_len);
    }
    Bytes in;
    const int error = ControlThroughUsbfs(call, setup, out, &in);
    long result = 0;
    if (error == 0) {
        if (toHost) {
            if (bytes.data != nullptr && !in.empty()) {
                std::memcpy(bytes.data->data, in.data(), in.size());
            }
            result = static_cast<long>(in.size());
            op.control.data = in;
        } else {
            result = setup.length;
        }
    }
    if (!toHost) {
        op.control.data = out;
    }
    call.Finish(op, error, result);
}

// USBDEVFS_SUBMITURB: libusb 1.0's path. A control URB completes at once
// and waits to be reaped; an interrupt IN URB waits, as the device never
// has anything to report, until it is discarded.
void SubmitUrb(Call& call)
{
    UMockdevIoctlData* urbData = Resolve(call.arg, 0, sizeof(usbdevfs_urb));
    if (urbData == nullptr) {
        call.Finish(Op(OpKind::Other, USBDEVFS_SUBMITURB), EFAULT);
        return;
    }
    usbdevfs_urb urb{};
    std::memcpy(&urb, urbData->data, sizeof urb);
    if (urb.buffer_length < 0 || urb.buffer_length > kUsbfsMemory) {
        g_object_unref(urbData);
        call.Finish(Op(OpKind::Other, USBDEVFS_SUBMITURB), urb.buffer_length < 0 ? EINVAL : ENOMEM);
        return;
    }
    SubmittedUrb submitted;
    submitted.urb = urbData; // the reference Resolve gave us
    submitted.clientAddress = urbData->client_addr;
    submitted.buffer = Resolve(urbData, offsetof(usbdevfs_urb, buffer),
                               urb.buffer_length > 0 ? static_cast<std::size_t>(urb.buffer_length) : 0);
    if (submitted.buffer != nullptr) {
        umockdev_ioctl_data_unref(submitted.buffer); // the URB's data keeps it
    }

    if (urb.type != USBDEVFS_URB_TYPE_CONTROL) {
        int error = call.Refusal(false);
        if (error == 0) {
            error = urb.type == USBDEVFS_URB_TYPE_INTERRUPT && (urb.endpoint & 0x80) != 0
                        ? call.device.model.CheckEndpoint(call.file->id, urb.endpoint)
                        : ENOENT; // the device has no OUT, bulk or isochronous endpoints
        }
        if (error == 0) {
            call.file->pending.push_back(submitted);
        } else {
            g_object_unref(urbData);
        }
        call.Finish(Op(OpKind::Other, USBDEVFS_SUBMITURB), error);
        return;
    }

    usb_ctrlrequest raw{};
    if (submitted.buffer == nullptr || urb.buffer_length < static_cast<int>(sizeof raw)) {
        g_object_unref(urbData);
        call.Finish(Op(OpKind::Other, USBDEVFS_SUBMITURB), EINVAL);
        return;
    }
    std::memcpy(&raw, submitted.buffer->data, sizeof raw);
    const ControlSetup setup{raw.bRequestType, raw.bRequest, raw.wValue, raw.wIndex, raw.wLength};
    if (setup.length + sizeof raw > static_cast<std::size_t>(urb.buffer_length)) {
        g_object_unref(urbData);
        call.Finish(Op(OpKind::Other, USBDEVFS_SUBMITURB), EINVAL);
        return;
    }
    const bool toHost = (setup.requestType & 0x80) != 0;
    std::uint8_t* payload = submitted.buffer->data + sizeof raw;
    Operation op = Op(OpKind::Control);
    op.control = Transfer(setup, 0); // a URB carries no timeout: libusb keeps it
    Bytes out;
    if (!toHost) {
        out.assign(payload, payload + setup.length);
    }

    int error = call.Refusal(false);
    if (error == 0) {
        error = call.device.model.CheckControlRecipient(call.file->id, setup);
    }
    if (error != 0) {
        // usbfs refuses the submission itself.
        g_object_unref(urbData);
        op.control.data = out;
        call.Finish(op, error);
        return;
    }
    Bytes in;
    int status = call.device.model.TakeFault(OpKind::Control);
    if (status == 0) {
        status = call.device.model.AnswerControl(setup, out, &in);
    }
    if (status == 0 && toHost) {
        std::memcpy(payload, in.data(), in.size());
        submitted.actualLength = static_cast<int>(in.size());
    } else if (status == 0) {
        submitted.actualLength = setup.length;
    }
    submitted.status = status;
    call.file->completed.push_back(submitted);
    op.control.data = toHost ? in : out;
    // The submission succeeds; the errno is the URB's status when reaped.
    op.error = status;
    call.usb.SyncDriverLinks(call.device);
    call.lock.unlock();
    call.usb.Record(call.device, op);
    Complete(call.client, 0, 0);
}

// USBDEVFS_REAPURB(NDELAY): hands back the oldest finished URB. Nothing
// blocks here, so with none finished both answer EAGAIN.
void ReapUrb(Call& call)
{
    int error = call.device.attached ? 0 : ENODEV;
    if (call.file->completed.empty()) {
        error = error != 0 ? error : EAGAIN;
        call.lock.unlock();
        Complete(call.client, 0, error);
        return;
    }
    SubmittedUrb urb = call.file->completed.front();
    call.file->completed.pop_front();
    call.lock.unlock();
    auto* fields = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    fields->status = -urb.status;
    fields->actual_length = urb.actualLength;
    DataRef target(Resolve(call.arg, 0, sizeof(void*)));
    // The client's pointer comes back pointing at its URB, written on completion.
    if (target.data != nullptr) {
        umockdev_ioctl_data_set_ptr(target.data, 0, urb.urb);
    }
    g_object_unref(urb.urb);
    Complete(call.client, 0, target.data != nullptr ? 0 : EFAULT);
}

// USBDEVFS_DISCARDURB: only a URB still pending can be discarded; it is
// then reaped with ECONNRESET.
void DiscardUrb(Call& call)
{
    unsigned long address = 0;
    if (call.arg != nullptr && call.arg->data_len >= static_cast<int>(sizeof address)) {
        std::memcpy(&address, call.arg->data, sizeof address);
    }
    auto& pending = call.file->pending;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->clientAddress == address) {
            SubmittedUrb urb = *it;
            urb.status = ECONNRESET;
            pending.erase(it);
            call.file->completed.push_back(urb);
            call.lock.unlock();
            Complete(call.client, 0, 0);
            return;
        }
    }
    call.lock.unlock();
    Complete(call.client, 0, EINVAL);
}

void Unknown(Call& call, unsigned long request)
{
    const int error = call.Refusal(false);
    call.Finish(Op(OpKind::Other, request), error != 0 ? error : ENOTTY);
}

} // namespace
} // namespace sim

// GObject signal handlers: plain functions with the device as user data.
extern "C" {

// umockdev 0.17 never says a client closed (no client-vanished, no
// notify::connected), but it lets go of the client object at once: the last
// reference going is the close.
static void OnClientClosed(gpointer user, GObject* gone)
{
    auto* client = reinterpret_cast<UMockdevIoctlClient*>(gone);
    auto* device = static_cast<sim::VirtualUsb::Device*>(user);
    std::lock_guard<std::mutex> lock(device->owner->mutex);
    auto it = device->files.find(client);
    if (it != device->files.end()) {
        device->owner->DropFile(*device, it->second);
        device->files.erase(it);
    }
}

static void OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
{
    auto* device = static_cast<sim::VirtualUsb::Device*>(user);
    sim::VirtualUsb::Impl& usb = *device->owner;
    {
        std::lock_guard<std::mutex> lock(usb.mutex);
        // A file is only ever left behind by a live client (a freed one
        // erased its own), so one found here is this client's: its weak
        // reference stays.
        auto it = device->files.find(client);
        const bool watched = it != device->files.end() && it->second.watched;
        if (it != device->files.end()) {
            usb.DropFile(*device, it->second);
        }
        sim::OpenFile& file = device->files[client];
        file = sim::OpenFile{};
        file.id = usb.nextFile++;
        file.watched = watched;
        sim::WatchClose(*device, client, file);
    }
    const std::uint64_t sequence = usb.Record(*device, sim::Op(sim::OpKind::Open));
    std::lock_guard<std::mutex> lock(usb.mutex);
    auto it = device->files.find(client);
    if (it != device->files.end()) {
        it->second.openSequence = sequence;
    }
}

static gboolean OnHandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
{
    auto* device = static_cast<sim::VirtualUsb::Device*>(user);
    const unsigned long request = sim::RequestNumber(umockdev_ioctl_client_get_request(client));
    sim::Call call(*device, client);
    switch (request) {
    case sim::RequestNumber(USBDEVFS_CONNECTINFO):
        sim::ConnectInfo(call);
        break;
    case sim::RequestNumber(USBDEVFS_GET_CAPABILITIES):
        sim::GetCapabilities(call);
        break;
    case sim::RequestNumber(USBDEVFS_SETCONFIGURATION):
        sim::SetConfiguration(call);
        break;
    case sim::RequestNumber(USBDEVFS_CLAIMINTERFACE):
        sim::ClaimOrRelease(call, sim::OpKind::Claim);
        break;
    case sim::RequestNumber(USBDEVFS_RELEASEINTERFACE):
        sim::ClaimOrRelease(call, sim::OpKind::Release);
        break;
    case sim::RequestNumber(USBDEVFS_GETDRIVER):
        sim::GetDriver(call);
        break;
    case sim::RequestNumber(USBDEVFS_IOCTL):
        sim::DriverIoctl(call);
        break;
    case sim::RequestNumber(USBDEVFS_CONTROL):
        sim::Control(call);
        break;
    case sim::RequestNumber(USBDEVFS_SUBMITURB):
        sim::SubmitUrb(call);
        break;
    case sim::RequestNumber(USBDEVFS_REAPURB):
    case sim::RequestNumber(USBDEVFS_REAPURBNDELAY):
        sim::ReapUrb(call);
        break;
    case sim::RequestNumber(USBDEVFS_DISCARDURB):
        sim::DiscardUrb(call);
        break;
    default:
        sim::Unknown(call, request);
        break;
    }
    return TRUE;
}

} // extern "C"

namespace sim {

void WatchClose(Device& device, UMockdevIoctlClient* client, OpenFile& file)
{
    if (!file.watched) {
        g_object_weak_ref(G_OBJECT(client), OnClientClosed, &device);
        file.watched = true;
    }
}

void ForgetClients(VirtualUsb::Device& device)
{
    for (auto& [client, file] : device.files) {
        if (file.watched) {
            g_object_weak_unref(G_OBJECT(client), OnClientClosed, &device);
            file.watched = false;
        }
    }
}

void ConnectUsbfsHandler(VirtualUsb::Device& device)
{
    g_signal_connect(device.handler, "client-connected", G_CALLBACK(OnClientConnected), &device);
    g_signal_connect(device.handler, "handle-ioctl", G_CALLBACK(OnHandleIoctl), &device);
}

} // namespace sim
