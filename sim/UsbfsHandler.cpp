// usbfs ioctls as they reach a virtual device through umockdev: one function
// per request, each deciding as devio.c does and logging what arrived.
// Runs on umockdev's emulation thread; every handler ends the client's call
// with umockdev_ioctl_client_complete, or the client would block.
#include "SimIoctl.h"
#include "UsbfsCall.h"
#include "UsbfsRequests.h"

#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

void ConnectInfo(Call& call)
{
    const int error = call.Refusal();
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
    int error = call.Refusal();
    DataRef caps(Resolve(call.arg, 0, sizeof(std::uint32_t)));
    if (error == 0 && caps.data != nullptr) {
        // A current kernel's on dummy_hcd, but for MMAP, which the emulation
        // cannot offer (see sim/README.md).
        const std::uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                    USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                    USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_DROP_PRIVILEGES |
                                    USBDEVFS_CAP_CONNINFO_EX | USBDEVFS_CAP_SUSPEND;
        std::memcpy(caps.data->data, &value, sizeof value);
    }
    call.Finish(Op(OpKind::Other, USBDEVFS_GET_CAPABILITIES), error);
}

void SetConfiguration(Call& call)
{
    const int value = static_cast<int>(ReadUnsigned(call.arg));
    int error = call.Refusal();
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
    int error = call.Refusal();
    if (error == 0) {
        error = call.device.model.TakeFault(kind);
    }
    if (error == 0) {
        error = kind == OpKind::Claim ? call.device.model.ClaimInterface(call.file->id, interface)
                                      : call.device.model.ReleaseInterface(call.file->id, interface);
    }
    if (error == 0 && kind == OpKind::Release) {
        KillUrbs(*call.file, static_cast<int>(interface), ENOENT); // proc_releaseinterface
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
    int error = call.Refusal();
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
        int error = call.Refusal();
        if (call.device.unplugAfterEnumeration) {
            call.device.unplugAfterEnumeration = false;
            ::unlink((call.usb.root + call.device.devnode).c_str());
        }
        // Interface 0's driver has no ioctls: the device is not a hub.
        call.Finish(Op(OpKind::HubPortInfo), error != 0 ? error : ENOTTY);
        return;
    }
    if (code == RequestNumber(USBDEVFS_CONNECT)) {
        ConnectDriver(call, inner.ifno);
        return;
    }
    int error = call.Refusal();
    if (error == 0 && call.device.model.PrivilegesDropped(call.file->id)) {
        error = EACCES; // proc_ioctl refuses a file that dropped privileges
    }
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
    int error = 0;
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
    // The recipient is checked first, then the length: proc_control takes at most a page.
    int refused = call.Refusal();
    if (refused == 0) {
        refused = call.device.model.CheckControlRecipient(call.file->id, setup);
    }
    if (refused == 0 && setup.length > kPageSize) {
        refused = EINVAL;
    }
    if (refused != 0) {
        Operation op = Op(OpKind::Control);
        op.control = Transfer(setup, raw.timeout);
        call.Finish(op, refused);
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
    call.usb.CountUrb(call.device); // usbfs submits it, whatever the device answers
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
    if (error == ETIMEDOUT && raw.timeout > 0) {
        // A device that does not answer: the transfer takes its whole timeout.
        op.error = ETIMEDOUT;
        TimeOut(call, raw.timeout, op);
        return;
    }
    call.Finish(op, error, result);
}

// The flags a URB may carry; ISO_ASAP only on an isochronous one.
constexpr unsigned kUrbFlags = USBDEVFS_URB_SHORT_NOT_OK | USBDEVFS_URB_BULK_CONTINUATION |
                               USBDEVFS_URB_NO_FSBR | USBDEVFS_URB_ZERO_PACKET | USBDEVFS_URB_NO_INTERRUPT;
constexpr unsigned kTransferMax = UINT_MAX / 2 - 1000000; // USBFS_XFER_MAX

// What proc_do_submiturb checks before a URB goes to the device, in its
// order; 0 or the errno. *interface gets the interface of its endpoint.
int CheckUrb(Call& call, usbdevfs_urb& urb, int* interface)
{
    const unsigned allowed = kUrbFlags | (urb.type == USBDEVFS_URB_TYPE_ISO ? USBDEVFS_URB_ISO_ASAP : 0);
    if ((urb.flags & ~allowed) != 0) {
        return EINVAL;
    }
    if (static_cast<unsigned>(urb.buffer_length) >= kTransferMax ||
        (urb.buffer_length > 0 && urb.buffer == nullptr)) {
        return EINVAL;
    }
    *interface = -1;
    const bool endpointZero = (urb.endpoint & 0x7f) == 0;
    if (!(urb.type == USBDEVFS_URB_TYPE_CONTROL && endpointZero)) {
        const int found = call.device.model.FindInterfaceOfEndpoint(urb.endpoint);
        if (found < 0) {
            return -found;
        }
        const int error = call.device.model.CheckInterface(call.file->id, static_cast<unsigned>(found));
        if (error != 0) {
            return error;
        }
        *interface = found;
    }
    // Endpoint 0 is the control endpoint; the others are interrupt IN.
    switch (urb.type) {
    case USBDEVFS_URB_TYPE_CONTROL:
        return endpointZero && urb.buffer_length >= 8 ? 0 : EINVAL;
    case USBDEVFS_URB_TYPE_BULK:
        if (endpointZero) {
            return EINVAL;
        }
        urb.type = USBDEVFS_URB_TYPE_INTERRUPT; // a single-shot interrupt transfer
        break;
    case USBDEVFS_URB_TYPE_INTERRUPT:
        if (endpointZero) {
            return EINVAL;
        }
        break;
    case USBDEVFS_URB_TYPE_ISO:
        return EINVAL; // bad packet count, or no isochronous endpoint
    default:
        return EINVAL;
    }
    return urb.buffer_length > kUsbfsMemory ? ENOMEM : 0;
}

// USBDEVFS_SUBMITURB: libusb 1.0's path. A control URB completes at once
// and waits to be reaped; an interrupt IN URB waits, as the device never
// has anything to report, until it is discarded, its interface released or
// the device unplugged.
void SubmitUrb(Call& call)
{
    UMockdevIoctlData* urbData = Resolve(call.arg, 0, sizeof(usbdevfs_urb));
    if (urbData == nullptr) {
        call.Finish(Op(OpKind::Other, USBDEVFS_SUBMITURB), EFAULT);
        return;
    }
    usbdevfs_urb urb{};
    std::memcpy(&urb, urbData->data, sizeof urb);
    int interface = -1;
    int error = call.Refusal();
    if (error == 0) {
        error = CheckUrb(call, urb, &interface);
    }
    if (error != 0) {
        g_object_unref(urbData);
        call.Finish(Op(OpKind::Other, USBDEVFS_SUBMITURB), error);
        return;
    }
    SubmittedUrb submitted;
    submitted.urb = urbData; // the reference Resolve gave us
    submitted.clientAddress = urbData->client_addr;
    submitted.interface = interface;
    submitted.buffer = Resolve(urbData, offsetof(usbdevfs_urb, buffer),
                               urb.buffer_length > 0 ? static_cast<std::size_t>(urb.buffer_length) : 0);
    if (submitted.buffer != nullptr) {
        umockdev_ioctl_data_unref(submitted.buffer); // the URB's data keeps it
    }

    if (urb.type != USBDEVFS_URB_TYPE_CONTROL) {
        call.usb.CountUrb(call.device);
        call.file->pending.push_back(submitted);
        call.Finish(Op(OpKind::Other, USBDEVFS_SUBMITURB), 0);
        return;
    }

    usb_ctrlrequest raw{};
    if (submitted.buffer == nullptr) {
        g_object_unref(urbData);
        call.Finish(Op(OpKind::Other, USBDEVFS_SUBMITURB), EFAULT);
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

    error = call.device.model.CheckControlRecipient(call.file->id, setup);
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
        if (!in.empty()) {
            std::memcpy(payload, in.data(), in.size());
        }
        submitted.actualLength = static_cast<int>(in.size());
    } else if (status == 0) {
        submitted.actualLength = setup.length;
    }
    submitted.status = status;
    if (status == ETIMEDOUT) {
        // Never answered: it waits until the program gives up on it (DISCARDURB).
        call.file->pending.push_back(submitted);
    } else {
        call.file->completed.push_back(submitted);
    }
    SignalCompletions(*call.file);
    op.control.data = toHost ? in : out;
    // The submission succeeds; the errno is the URB's status when reaped.
    op.error = status;
    call.usb.SyncDriverLinks(call.device);
    call.usb.SyncConfiguration(call.device);
    call.usb.SyncDriverEntries(call.device);
    call.usb.CountUrb(call.device);
    call.lock.unlock();
    call.usb.Record(call.device, op);
    Complete(call.client, 0, 0);
}

// USBDEVFS_REAPURB(NDELAY): hands back the oldest finished URB, also after
// an unplug (REAP_AFTER_DISCONNECT); with none, ENODEV once unplugged. Nothing
// blocks here, so with none finished both answer EAGAIN.
void ReapUrb(Call& call)
{
    if (call.file->completed.empty()) {
        const int error = call.device.attached ? EAGAIN : ENODEV;
        call.lock.unlock();
        Complete(call.client, 0, error);
        return;
    }
    SubmittedUrb urb = call.file->completed.front();
    call.file->completed.pop_front();
    SignalCompletions(*call.file);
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

// USBDEVFS_DISCARDURB: only a URB still pending can be discarded; usb_kill_urb
// then completes it with ENOENT.
void DiscardUrb(Call& call)
{
    unsigned long address = 0;
    if (call.arg != nullptr && call.arg->data_len >= static_cast<int>(sizeof address)) {
        std::memcpy(&address, call.arg->data, sizeof address);
    }
    const int refused = call.Refusal();
    auto& pending = call.file->pending;
    for (auto it = pending.begin(); refused == 0 && it != pending.end(); ++it) {
        if (it->clientAddress == address) {
            SubmittedUrb urb = *it;
            urb.status = ENOENT;
            pending.erase(it);
            call.file->completed.push_back(urb);
            SignalCompletions(*call.file);
            call.lock.unlock();
            Complete(call.client, 0, 0);
            return;
        }
    }
    call.lock.unlock();
    Complete(call.client, 0, refused != 0 ? refused : EINVAL);
}

void Unknown(Call& call, unsigned long request)
{
    const int error = call.Refusal();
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
    case sim::RequestNumber(USBDEVFS_RESET):
        sim::Reset(call);
        break;
    case sim::RequestNumber(USBDEVFS_CLEAR_HALT):
    case sim::RequestNumber(USBDEVFS_RESETEP):
        sim::ClearHaltOrResetEndpoint(call, request);
        break;
    case sim::RequestNumber(USBDEVFS_SETINTERFACE):
        sim::SetInterface(call);
        break;
    case sim::RequestNumber(USBDEVFS_DISCONNECT_CLAIM):
        sim::DisconnectClaim(call);
        break;
    case sim::RequestNumber(USBDEVFS_BULK):
        sim::Bulk(call);
        break;
    case sim::RequestNumber(USBDEVFS_GET_SPEED):
        sim::GetSpeed(call);
        break;
    case sim::RequestNumber(USBDEVFS_CONNINFO_EX(0)):
        sim::ConnInfoEx(call, umockdev_ioctl_client_get_request(client));
        break;
    case sim::RequestNumber(USBDEVFS_DISCSIGNAL):
        sim::DiscSignal(call);
        break;
    case sim::RequestNumber(USBDEVFS_FORBID_SUSPEND):
    case sim::RequestNumber(USBDEVFS_ALLOW_SUSPEND):
    case sim::RequestNumber(USBDEVFS_WAIT_FOR_RESUME):
        sim::Suspend(call, request);
        break;
    case sim::RequestNumber(USBDEVFS_DROP_PRIVILEGES):
        sim::DropPrivileges(call);
        break;
    case sim::RequestNumber(KORVEL_SIM_OPEN_CHECK):
        sim::OpenCheck(call);
        break;
    case sim::RequestNumber(KORVEL_SIM_ATTACH):
        sim::Attach(call);
        break;
    default:
        sim::Unknown(call, request);
        break;
    }
    return TRUE;
}

// read() of the descriptors: ENODEV once the device is gone, as usbdev_read
// says; otherwise umockdev reads the node's file, which holds them.
static gboolean OnHandleRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
{
    auto* device = static_cast<sim::VirtualUsb::Device*>(user);
    {
        std::lock_guard<std::mutex> lock(device->owner->mutex);
        if (device->attached) {
            return FALSE;
        }
    }
    umockdev_ioctl_client_complete(client, -1, ENODEV);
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
    g_signal_connect(device.handler, "handle-read", G_CALLBACK(OnHandleRead), &device);
}

} // namespace sim
