// A bus's root hub as usbfs answers for it: the device with address 1 and
// one interface, held by the hub driver. What lsusb, libusb 0.1 and libusb
// 1.0 ask of it when they list it: connection, descriptors and strings,
// status, the hub descriptor and its ports, HUB_PORTINFO. Nothing is logged:
// it is no launcher.
#include "UsbfsCall.h"

#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cstdio>

#include <algorithm>
#include <cerrno>

namespace sim {

namespace {

// The class descriptor type a USB 2.0 hub answers to. It is compared with the high byte of wValue,
// so a request for it carries 0x2900.
constexpr std::uint8_t kHubDescriptor = 0x29;

using RootHub = VirtualUsb::RootHub;

// Builds a string descriptor: its total length, its type, then two bytes a character with the high
// one zero, so the text has to be plain ASCII. "hub" gives a length byte of 2 + 2 * 3 = 8. The
// length is a single byte, which limits the text to 126 characters.
Bytes Utf16(const std::string& text)
{
    Bytes d = {static_cast<std::uint8_t>(2 + 2 * text.size()), USB_DT_STRING};
    for (char c : text) {
        d.push_back(static_cast<std::uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

// The address of the device at each port of the hub, 0 for an empty one.
std::vector<int> PortAddresses(const VirtualUsb::Impl& usb, const RootHub& hub)
{
    // An empty chain marks the bus's own root hub, whose port count is kept with the bus; a hub
    // further down brings its own. A bus that is not in the map counts as having no ports.
    auto it = usb.buses.find(hub.bus);
    const int count = !hub.chain.empty() ? hub.maxchild : it == usb.buses.end() ? 0 : it->second.maxchild;
    std::vector<int> ports(static_cast<std::size_t>(count), 0);
    // Ports count from 1 and the vector from 0, so port 3 lands in ports[2]. A port outside the
    // hub is ignored instead of being written past the vector.
    auto place = [&](int port, int address) {
        if (port >= 1 && port <= count) {
            ports[static_cast<std::size_t>(port - 1)] = address;
        }
    };
    // Only what is plugged straight into this hub counts. For a hub with chain {1}, a device with
    // upstream {1} and port 3 matches; one with upstream {1, 2} belongs to the next hub down.
    for (const auto& device : usb.devices) {
        if (device->attached && device->sysfs.bus == hub.bus && device->sysfs.upstream == hub.chain) {
            place(device->sysfs.port, device->sysfs.address);
        }
    }
    for (const RootHub* other : usb.rootHubs) {
        // A hub directly behind this one has our chain plus one more port: {1, 2} sits at port 2
        // of {1}. The size is compared first, which also keeps std::equal within the other chain.
        if (other->bus == hub.bus && other->chain.size() == hub.chain.size() + 1 &&
            std::equal(hub.chain.begin(), hub.chain.end(), other->chain.begin())) {
            place(other->chain.back(), other->address); // a hub behind this one
        }
    }
    return ports;
}

// What the root hub answers on endpoint 0: 0 with the bytes, or EPIPE.
int Answer(const RootHub& hub, const usbdevfs_ctrltransfer& c, Bytes* in)
{
    // PortAddresses walks the shared device and hub lists, so whoever calls Answer must already
    // hold the owner's mutex, as Control and SubmitUrb do.
    const std::vector<int> ports = PortAddresses(*hub.owner, hub);
    // Device descriptor and configuration lie back to back: the first 18 bytes are the device's,
    // the rest is the configuration with all that belongs to it.
    const Bytes all = hub.chain.empty() ? RootHubDescriptors() : HubDescriptors();
    // The direction bit is dropped here because both callers let only IN requests through to this
    // function.
    const std::uint8_t type = c.bRequestType & 0x7f;
    // A descriptor request packs two things into wValue: 0x0302 asks for kind 3, a string, with
    // index 2.
    const std::uint8_t kind = static_cast<std::uint8_t>(c.wValue >> 8), index = c.wValue & 0xff;
    if (c.bRequest == USB_REQ_GET_DESCRIPTOR && type == 0 && kind == USB_DT_DEVICE) {
        *in = Bytes(all.begin(), all.begin() + 18);
    } else if (c.bRequest == USB_REQ_GET_DESCRIPTOR && type == 0 && kind == USB_DT_CONFIG && index == 0) {
        *in = Bytes(all.begin() + 18, all.end());
    } else if (c.bRequest == USB_REQ_GET_DESCRIPTOR && type == 0 && kind == USB_DT_STRING) {
        // Slot 0 only keeps the numbering straight, since index 0 is answered below with the list
        // of languages. On bus 1 the first string reads "dummy_hcd.0".
        const std::string strings[] = {"", "dummy_hcd." + std::to_string(hub.bus - 1),
                                       hub.chain.empty() ? "Dummy host controller" : "USB2.0 Hub",
                                       RootHubManufacturer()};
        if (index == 0) {
            *in = {4, USB_DT_STRING, 0x09, 0x04};
        } else if (index <= 3) {
            *in = Utf16(strings[index]);
        } else {
            return EPIPE;
        }
    } else if (c.bRequest == USB_REQ_GET_STATUS && type == 0) {
        *in = {0x01, 0x00}; // self powered
    } else if (c.bRequest == USB_REQ_GET_CONFIGURATION && type == 0) {
        *in = {1};
    } else if (c.bRequest == USB_REQ_GET_DESCRIPTOR && type == (USB_TYPE_CLASS | USB_RECIP_DEVICE) &&
               kind == kHubDescriptor) {
        // Ganged power, no overcurrent reports; every device removable.
        const std::size_t bytes = ports.size() / 8 + 1;
        *in = Bytes{static_cast<std::uint8_t>(7 + 2 * bytes),
                    kHubDescriptor,
                    static_cast<std::uint8_t>(ports.size()),
                    0x09,
                    0,
                    1,
                    0};
        // The removable bitmap has a bit for each port after a reserved bit 0, hence size / 8 + 1
        // bytes: 7 ports fit in one, 8 need two. With 4 ports the whole descriptor is 7 + 2 * 1 =
        // 9 bytes long.
        in->insert(in->end(), bytes, 0x00);
        // The second bitmap, as long as the first, is the old port power mask, which the USB 2.0
        // layout still wants filled with ones.
        in->insert(in->end(), bytes, 0xff);
    } else if (c.bRequest == USB_REQ_GET_STATUS && type == (USB_TYPE_CLASS | USB_RECIP_OTHER) &&
               c.wIndex >= 1 && c.wIndex <= ports.size()) {
        // Powered; connected and enabled with a device there.
        const bool connected = ports[c.wIndex - 1] != 0;
        *in = {static_cast<std::uint8_t>(connected ? 0x03 : 0x00), 0x01, 0x00, 0x00};
    } else if (c.bRequest == USB_REQ_GET_STATUS && type == (USB_TYPE_CLASS | USB_RECIP_DEVICE)) {
        *in = {0, 0, 0, 0};
    } else {
        // EPIPE is how usbfs reports a stalled request. A port status for port 0, or for one past
        // the last, ends here too.
        return EPIPE;
    }
    // Callers often ask for a few bytes first to learn the full length, so the answer is cut to
    // wLength and never padded. SubmitUrb also relies on this cut when it copies into the
    // program's buffer.
    in->resize(std::min<std::size_t>(in->size(), c.wLength));
    return 0;
}

// The answer goes back while the data it was written into is held: umockdev
// writes back only what is still referenced when the call completes.
void Control(const RootHub& hub, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    int result = 0;
    int status = 0;
    // Whatever is stored through this pointer becomes the status that Complete gets at the end.
    int* error = &status;
    DataRef ct(Resolve(arg, 0, sizeof(usbdevfs_ctrltransfer)));
    if (ct.data == nullptr) {
        Complete(client, 0, EFAULT);
        return;
    }
    usbdevfs_ctrltransfer c{};
    std::memcpy(&c, ct.data->data, sizeof c);
    // An interface or endpoint recipient: the hub driver holds interface 0.
    const std::uint8_t recipient = c.bRequestType & USB_RECIP_MASK;
    // Vendor requests skip this check, and so does endpoint 0, which needs no claimed interface.
    if ((c.bRequestType & USB_TYPE_MASK) != USB_TYPE_VENDOR &&
        (recipient == USB_RECIP_INTERFACE || (recipient == USB_RECIP_ENDPOINT && (c.wIndex & 0x7f) != 0))) {
        // The low byte of wIndex names the target. Interface 0 and its endpoint 0x81 are taken,
        // hence EBUSY; anything else, such as endpoint 0x82, does not exist here.
        Complete(client, 0, (c.wIndex & 0xff) == 0 || (c.wIndex & 0xff) == 0x81 ? EBUSY : ENOENT);
        return;
    }
    // usbfs takes at most one page in a synchronous control transfer.
    if (c.wLength > kPageSize) {
        Complete(client, 0, EINVAL);
        return;
    }
    Bytes in;
    {
        // The lock covers only the making of the answer; copying it out and completing the call
        // happen after it is released.
        std::lock_guard<std::mutex> lock(hub.owner->mutex);
        *error = (c.bRequestType & USB_DIR_IN) != 0 ? Answer(hub, c, &in) : EPIPE;
    }
    // Asks for as many bytes as the answer has, which may be fewer than wLength. A stall or an
    // empty answer leaves nothing to copy.
    DataRef bytes(*error == 0 && !in.empty()
                      ? Resolve(ct.data, offsetof(usbdevfs_ctrltransfer, data), in.size())
                      : nullptr);
    if (bytes.data != nullptr) {
        std::memcpy(bytes.data->data, in.data(), in.size());
    }
    // A control transfer returns its byte count. After EPIPE the answer is still empty, so this is
    // 0.
    result = static_cast<int>(in.size());
    Complete(client, result, status);
}

// Declared early because SubmitUrb registers it, while its body belongs with the reaping code
// below.
void OnRootHubFileClosed(gpointer user, GObject* gone);

// A control URB (libusb 1.0's way), answered at once and kept until reaped.
int SubmitUrb(RootHub& hub, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    // This reference is ours until the URB is queued, so each early return after this must drop
    // it. Once queued it belongs to hub.completed, and ReapUrb, OnRootHubFileClosed or
    // DetachRootHub lets it go.
    UMockdevIoctlData* urbData = Resolve(arg, 0, sizeof(usbdevfs_urb));
    if (urbData == nullptr) {
        return EFAULT;
    }
    usbdevfs_urb urb{};
    std::memcpy(&urb, urbData->data, sizeof urb);
    // Eight bytes is the size of the setup packet that opens every control buffer.
    if (urb.type != USBDEVFS_URB_TYPE_CONTROL || (urb.endpoint & 0x7f) != 0 || urb.buffer_length < 8) {
        g_object_unref(urbData);
        // A transfer of another type to endpoint 1 would need the hub driver's interface and gets
        // EBUSY; a malformed control URB, or any other endpoint, gets EINVAL.
        return urb.type == USBDEVFS_URB_TYPE_CONTROL || (urb.endpoint & 0x7f) != 0x01 ? EINVAL : EBUSY;
    }
    SubmittedUrb submitted;
    submitted.urb = urbData;
    submitted.buffer =
        Resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(urb.buffer_length));
    if (submitted.buffer == nullptr) {
        g_object_unref(urbData);
        return EFAULT;
    }
    umockdev_ioctl_data_unref(submitted.buffer); // the URB's data keeps it
    usb_ctrlrequest setup{};
    std::memcpy(&setup, submitted.buffer->data, sizeof setup);
    // The data follows the setup packet in the same buffer, so a wLength of 18 needs 26 bytes.
    // Without this check the copy at offset 8 could run past the end.
    if (setup.wLength + 8 > urb.buffer_length) {
        g_object_unref(urbData);
        return EINVAL;
    }
    // Recast as a synchronous transfer so that both ways share Answer, which looks at neither the
    // timeout nor the data pointer.
    usbdevfs_ctrltransfer c{
        setup.bRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength, 0, nullptr};
    Bytes in;
    std::lock_guard<std::mutex> lock(hub.owner->mutex);
    // A stall does not fail the submit: it is stored with the URB and comes out when that is
    // reaped.
    submitted.status = (c.bRequestType & USB_DIR_IN) != 0 ? Answer(hub, c, &in) : EPIPE;
    if (!in.empty()) {
        std::memcpy(submitted.buffer->data + 8, in.data(), in.size());
    }
    submitted.actualLength = static_cast<int>(in.size());
    // One queue for each open file. It stays in the map when it runs empty, so the weak reference
    // is registered once per client, matching the single weak unref in DetachRootHub.
    auto [it, added] = hub.completed.try_emplace(client);
    if (added) {
        g_object_weak_ref(G_OBJECT(client), OnRootHubFileClosed, &hub);
    }
    it->second.push_back(submitted);
    return 0;
}

// Serves the blocking and the non-blocking request alike: a URB is complete as soon as it is
// submitted, so there is nothing to wait for. The oldest one goes first, and its reference passes
// from the queue to this function.
int ReapUrb(RootHub& hub, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    SubmittedUrb urb;
    {
        std::lock_guard<std::mutex> lock(hub.owner->mutex);
        auto it = hub.completed.find(client);
        if (it == hub.completed.end() || it->second.empty()) {
            return EAGAIN;
        }
        urb = it->second.front();
        it->second.pop_front();
    }
    auto* fields = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    // A URB carries its error as a negative number, so EPIPE goes out as -EPIPE.
    fields->status = -urb.status;
    fields->actual_length = urb.actualLength;
    DataRef target(Resolve(arg, 0, sizeof(void*)));
    if (target.data != nullptr) {
        // The program gets back the address of the very URB it submitted, by which it finds the
        // transfer again.
        umockdev_ioctl_data_set_ptr(target.data, 0, urb.urb);
    }
    g_object_unref(urb.urb);
    return target.data != nullptr ? 0 : EFAULT;
}

// GLib calls this while the client is being destroyed, so the pointer serves only as a key. The
// entry has to go: a later client could be allocated at the same address and would inherit these
// URBs.
void OnRootHubFileClosed(gpointer user, GObject* gone)
{
    auto* hub = static_cast<RootHub*>(user);
    std::lock_guard<std::mutex> lock(hub->owner->mutex);
    auto it = hub->completed.find(reinterpret_cast<UMockdevIoctlClient*>(gone));
    if (it != hub->completed.end()) {
        for (SubmittedUrb& urb : it->second) {
            g_object_unref(urb.urb);
        }
        hub->completed.erase(it);
    }
}

void DriverIoctl(const RootHub& hub, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    DataRef wrapped(Resolve(arg, 0, sizeof(usbdevfs_ioctl)));
    usbdevfs_ioctl inner{};
    if (wrapped.data != nullptr) {
        std::memcpy(&inner, wrapped.data->data, sizeof inner);
    }
    if (inner.ifno != 0) {
        Complete(client, 0, EINVAL);
        return;
    }
    // Reconnecting a driver is refused because one is bound already; every other wrapped request,
    // a disconnect included, gets ENOTTY.
    if (RequestNumber(static_cast<unsigned long>(inner.ioctl_code)) != RequestNumber(USBDEVFS_HUB_PORTINFO)) {
        Complete(client, 0,
                 RequestNumber(static_cast<unsigned long>(inner.ioctl_code)) ==
                         RequestNumber(USBDEVFS_CONNECT)
                     ? EBUSY
                     : ENOTTY);
        return;
    }
    // The hub driver's own ioctl: the address at each port.
    usbdevfs_hub_portinfo info{};
    {
        std::lock_guard<std::mutex> lock(hub.owner->mutex);
        const std::vector<int> ports = PortAddresses(*hub.owner, hub);
        // Capped at the size of the fixed port array. Entry 0 is port 1, and an empty port stays
        // 0.
        info.nports = static_cast<char>(std::min<std::size_t>(ports.size(), sizeof info.port));
        for (int i = 0; i < info.nports; ++i) {
            info.port[i] = static_cast<char>(ports[static_cast<std::size_t>(i)]);
        }
    }
    // The ports go to the buffer that the wrapped request points to, not into the wrapper itself.
    DataRef out(Resolve(wrapped.data, offsetof(usbdevfs_ioctl, data), sizeof info));
    if (out.data != nullptr) {
        std::memcpy(out.data->data, &info, sizeof info);
    }
    Complete(client, info.nports, 0);
}

} // namespace
} // namespace sim

extern "C" {

// Every request must be completed exactly once. Cases that return have already called Complete,
// directly or in their helper; those that break only set result or error for the shared call at
// the end. ReapUrb and SubmitUrb therefore return an errno and never complete.
static gboolean OnRootHubIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
{
    auto& hub = *static_cast<sim::VirtualUsb::RootHub*>(user);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const unsigned long request = sim::RequestNumber(umockdev_ioctl_client_get_request(client));
    int error = 0;
    long result = 0;
    switch (request) {
    case sim::RequestNumber(USBDEVFS_CONNECTINFO): {
        sim::DataRef info(sim::Resolve(arg, 0, sizeof(usbdevfs_connectinfo)));
        if (info.data != nullptr) {
            const usbdevfs_connectinfo ci{static_cast<unsigned>(hub.address), 0};
            std::memcpy(info.data->data, &ci, sizeof ci);
        }
        sim::Complete(client, 0, 0);
        return TRUE;
    }
    case sim::RequestNumber(USBDEVFS_GETDRIVER): {
        sim::DataRef gd(sim::Resolve(arg, 0, sizeof(usbdevfs_getdriver)));
        usbdevfs_getdriver query{};
        if (gd.data != nullptr) {
            std::memcpy(&query, gd.data->data, sizeof query);
        }
        // Only interface 0 exists and has a driver; asking about another yields ENODATA.
        if (query.interface == 0 && gd.data != nullptr) {
            std::snprintf(query.driver, sizeof query.driver, "hub");
            std::memcpy(gd.data->data, &query, sizeof query);
        }
        sim::Complete(client, 0, query.interface != 0 ? ENODATA : 0);
        return TRUE;
    }
    case sim::RequestNumber(USBDEVFS_CLAIMINTERFACE):
    case sim::RequestNumber(USBDEVFS_RELEASEINTERFACE): {
        const unsigned interface = sim::ReadUnsigned(arg);
        // Numbers from 64 up are invalid and 1 to 63 name no interface here. Interface 0 cannot be
        // claimed, and cannot be released by a file that never held it.
        error = interface >= 64                                          ? EINVAL
                : interface != 0                                         ? ENOENT
                : request == sim::RequestNumber(USBDEVFS_CLAIMINTERFACE) ? EBUSY
                                                                         : EINVAL;
        break;
    }
    case sim::RequestNumber(USBDEVFS_SETCONFIGURATION):
        error = EBUSY; // the hub driver holds its interface
        break;
    case sim::RequestNumber(USBDEVFS_CONTROL):
        sim::Control(hub, client, arg);
        return TRUE;
    case sim::RequestNumber(USBDEVFS_IOCTL):
        sim::DriverIoctl(hub, client, arg);
        return TRUE;
    case sim::RequestNumber(USBDEVFS_GET_SPEED):
        // The speed is the ioctl's return value; nothing is written through the argument.
        result = USB_SPEED_HIGH;
        break;
    case sim::RequestNumber(USBDEVFS_REAPURBNDELAY):
    case sim::RequestNumber(USBDEVFS_REAPURB):
        error = sim::ReapUrb(hub, client, arg);
        break;
    case sim::RequestNumber(USBDEVFS_SUBMITURB):
        error = sim::SubmitUrb(hub, client, arg); // the status endpoint is the hub driver's: EBUSY
        break;
    default:
        error = ENOTTY;
        break;
    }
    sim::Complete(client, result, error);
    return TRUE;
}

} // extern "C"

namespace sim {

namespace {
// The hub is the signal's user data, so it must outlive its handler's use, and its owner is set
// before the signal is connected. A failed attach is not reported: the caller gets the hub either
// way.
VirtualUsb::RootHub* Attach(VirtualUsb::Impl& usb, VirtualUsb::RootHub* hub, const std::string& devnode)
{
    hub->owner = &usb;
    hub->handler = static_cast<UMockdevIoctlBase*>(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    g_signal_connect(hub->handler, "handle-ioctl", G_CALLBACK(OnRootHubIoctl), hub);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(usb.testbed, devnode.c_str(), hub->handler, &error)) {
        g_clear_error(&error);
    }
    return hub;
}
} // namespace

// Leaves the chain empty, which is what makes Answer and PortAddresses treat this as the bus's own
// hub. The caller must end it with DetachRootHub, which deletes it.
VirtualUsb::RootHub* AttachRootHub(VirtualUsb::Impl& usb, int bus)
{
    auto* hub = new VirtualUsb::RootHub;
    hub->bus = bus;
    return Attach(usb, hub, RootHubNode(bus));
}

// For a hub plugged into a port. It is not entered in usb.rootHubs here, yet PortAddresses finds
// it for the hub above only through that list.
VirtualUsb::RootHub* AttachHub(VirtualUsb::Impl& usb, const SysfsDevice& layout, int ports,
                               const std::string& devnode)
{
    auto* hub = new VirtualUsb::RootHub;
    hub->bus = layout.bus;
    hub->address = layout.address;
    hub->chain = PortChain(layout);
    hub->maxchild = ports;
    return Attach(usb, hub, devnode);
}

void DetachRootHub(VirtualUsb::Impl& usb, VirtualUsb::RootHub* hub, bool detachNode)
{
    if (detachNode) {
        char node[32];
        // Numbers are padded to three digits as in the node's name: bus 1, address 5 is
        // /dev/bus/usb/001/005.
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", hub->bus, hub->address);
        umockdev_testbed_detach_ioctl(usb.testbed, node, nullptr);
    }
    for (auto& [client, urbs] : hub->completed) {
        // Must come before the delete, or a file closed later would call OnRootHubFileClosed with
        // a hub that is gone.
        g_object_weak_unref(G_OBJECT(client), OnRootHubFileClosed, hub);
        for (SubmittedUrb& urb : urbs) {
            g_object_unref(urb.urb);
        }
    }
    g_object_unref(hub->handler);
    delete hub;
}

} // namespace sim
