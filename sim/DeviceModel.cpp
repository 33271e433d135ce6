/*
 * Models a USB device as programs meet it through usbfs: who holds each interface, which
 * configuration is active and what control requests answer. Claims, releases, driver changes and
 * resets all work on holders_, where an empty driver name means the interface is free.
 * CheckControlRecipient decides whether a file may address a request's recipient, and may claim an
 * interface for it; AnswerControl does no such check and only produces the device's reply.
 * Operations report 0 or a positive errno. Injected faults are kept apart in faults_ and take
 * effect only where a caller asks for them.
 */
#include "DeviceModel.h"

#include <algorithm>
#include <cerrno>

namespace sim {

namespace {

// usbfs keeps its claims in one unsigned long per open file.
constexpr unsigned kClaimMaskBits = 8 * sizeof(unsigned long);

// The request type byte holds the direction in bit 7, the type in bits 5 and 6 and the recipient
// below. For example, 0xa1 is 0x80 | 0x20 | 0x01: to the host, class, interface.
constexpr std::uint8_t kDirectionIn = 0x80;
constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kTypeStandard = 0x00;
constexpr std::uint8_t kTypeClass = 0x20;
constexpr std::uint8_t kTypeVendor = 0x40;
constexpr std::uint8_t kRecipientMask = 0x1f;
constexpr std::uint8_t kRecipientDevice = 0;
constexpr std::uint8_t kRecipientInterface = 1;
constexpr std::uint8_t kRecipientEndpoint = 2;

enum StandardRequest : std::uint8_t {
    kGetStatus = 0x00,
    kClearFeature = 0x01,
    kSetFeature = 0x03,
    kGetDescriptor = 0x06,
    kGetConfiguration = 0x08,
    kSetConfiguration = 0x09,
    kGetInterface = 0x0a,
    kSetInterface = 0x0b,
};
// These numbers overlap the standard ones: 0x09 is kSetReport here but kSetConfiguration above.
// The type bits must therefore be looked at before the request, as AnswerControl does.
enum HidRequest : std::uint8_t {
    kGetReport = 0x01,
    kGetIdle = 0x02,
    kSetReport = 0x09,
    kSetIdle = 0x0a,
};
enum DescriptorType : std::uint8_t {
    kDeviceType = 1,
    kConfigurationType = 2,
    kStringType = 3,
    kHidType = 0x21,
    kReportType = 0x22,
};
constexpr std::uint16_t kEndpointHalt = 0;

// Gives the host no more than it asked for: 18 bytes with a setup length of 8 become the first 8,
// and a shorter source is not padded. An empty source counts as unsupported and gives EPIPE, the
// error of a stalled request.
int Reply(const Bytes& bytes, const ControlSetup& setup, Bytes* in)
{
    if (bytes.empty()) {
        return EPIPE;
    }
    in->assign(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), setup.length));
    return 0;
}

bool IsEndpointOfDevice(std::uint8_t address)
{
    // Endpoint 0 belongs to the device and to no interface, so it is accepted apart, in both
    // directions.
    return (address & 0x7f) == 0 || InterfaceOfEndpoint(address) >= 0;
}

} // namespace

DeviceModel::DeviceModel(const DeviceIdentity& identity, const std::string (&drivers)[kInterfaces])
    : identity_(identity)
{
    for (int i = 0; i < kInterfaces; ++i) {
        holders_[i].driver = drivers[i];
        // "usbfs" at the start stands for a program we do not see.
        holders_[i].file = drivers[i] == "usbfs" ? kOtherProcess : kNoFile;
    }
}

int DeviceModel::SetConfiguration(int value)
{
    // A bound interface refuses the call even when the value is invalid or already active, because
    // this test comes first.
    for (const Holder& holder : holders_) {
        if (configuration_ != 0 && !holder.driver.empty()) {
            return EBUSY; // proc_setconfig refuses while any interface is bound
        }
    }
    if (value == -1) {
        value = 0; // -1 asks for the unconfigured state
    }
    if (value != 0 && value != kConfigurationValue) {
        return EINVAL; // usb_set_configuration: no such bConfigurationValue
    }
    configuration_ = value;
    return 0;
}

int DeviceModel::ClaimInterface(FileId file, unsigned interface)
{
    if (interface >= kClaimMaskBits) {
        return EINVAL;
    }
    // Comes before the privilege test, so a file may repeat a claim it already has even if its
    // mask no longer covers the interface.
    if (Holds(file, interface)) {
        return 0; // already ours
    }
    auto dropped = allowed_.find(file);
    // The mask has 32 bits, and shifting by 32 or more is undefined, so higher numbers are refused
    // before the shift. With a mask of 1, interface 0 passes and interface 1 gives EACCES.
    if (dropped != allowed_.end() && (interface >= 32 || (dropped->second & (1u << interface)) == 0)) {
        return EACCES; // outside what the file kept when it dropped privileges
    }
    if (!HasInterface(interface)) {
        return ENOENT;
    }
    Holder& holder = holders_[interface];
    if (!holder.driver.empty()) {
        return EBUSY;
    }
    holder.driver = "usbfs";
    holder.file = file;
    return 0;
}

int DeviceModel::ReleaseInterface(FileId file, unsigned interface)
{
    if (interface >= kClaimMaskBits) {
        return EINVAL;
    }
    if (!HasInterface(interface)) {
        return ENOENT;
    }
    Holder& holder = holders_[interface];
    if (holder.driver != "usbfs" || holder.file != file) {
        return EINVAL; // not claimed by this file
    }
    // The interface becomes free; a driver that held it before the claim does not come back until
    // ConnectDriver is called.
    holder = Holder{};
    return 0;
}

int DeviceModel::GetDriver(unsigned interface, std::string* name) const
{
    // An unknown interface and a free one give the same error, and name is left untouched.
    if (!HasInterface(interface) || holders_[interface].driver.empty()) {
        return ENODATA;
    }
    *name = holders_[interface].driver;
    return 0;
}

int DeviceModel::DisconnectDriver(unsigned interface)
{
    if (configuration_ == 0) {
        return EHOSTUNREACH;
    }
    if (!HasInterface(interface)) {
        return EINVAL;
    }
    if (holders_[interface].driver.empty()) {
        return ENODATA;
    }
    holders_[interface] = Holder{}; // whoever held it, a claim of another file too
    return 0;
}

// This is more than a test: interface and endpoint checks end in ClaimInterface, so a successful
// one can leave the file holding an interface it never claimed explicitly.
int DeviceModel::CheckControlRecipient(FileId file, const ControlSetup& setup)
{
    if ((setup.requestType & kTypeMask) == kTypeVendor) {
        return 0; // vendor requests pass unchecked
    }
    // Only the low byte names the interface or endpoint; 0x0181 is treated as 0x81.
    const unsigned index = setup.index & 0xff;
    switch (setup.requestType & kRecipientMask) {
    case kRecipientEndpoint: {
        if ((index & 0x7f) == 0) {
            return 0;
        }
        // Interface 0 is a valid answer, so the lookup returns errors negated. The sign is turned
        // back below, since this method returns positive errnos.
        int interface = FindInterfaceOfEndpoint(index);
        if (interface < 0) {
            // An endpoint number with the wrong direction bit is let through,
            // as Windows programs send them.
            interface = FindInterfaceOfEndpoint(index ^ 0x80);
        }
        return interface < 0 ? -interface : CheckInterface(file, static_cast<unsigned>(interface));
    }
    case kRecipientInterface:
        return CheckInterface(file, index); // claims an unclaimed one
    default:
        return 0;
    }
}

int DeviceModel::CheckEndpoint(FileId file, std::uint8_t endpoint)
{
    const int interface = InterfaceOfEndpoint(endpoint);
    // Unlike the control path, this does not try again with the direction bit flipped.
    if (interface < 0 || configuration_ == 0) {
        return ENOENT;
    }
    return ClaimInterface(file, static_cast<unsigned>(interface));
}

int DeviceModel::FindInterfaceOfEndpoint(unsigned endpoint) const
{
    // Only the direction bit and the low four bits may be set: 0x81 passes, 0x91 gives -EINVAL.
    if ((endpoint & ~0x8fu) != 0) {
        return -EINVAL;
    }
    if (configuration_ == 0) {
        return -ESRCH; // no active configuration to look in
    }
    const int interface = InterfaceOfEndpoint(static_cast<std::uint8_t>(endpoint));
    return interface < 0 ? -ENOENT : interface;
}

int DeviceModel::CheckInterface(FileId file, unsigned interface)
{
    // Interface lookups report EHOSTUNREACH while unconfigured, whereas FindInterfaceOfEndpoint
    // reports ESRCH; callers of CheckControlRecipient can see either.
    if (configuration_ == 0) {
        return EHOSTUNREACH;
    }
    if (interface >= kClaimMaskBits) {
        return EINVAL;
    }
    return ClaimInterface(file, interface);
}

int DeviceModel::SetInterface(FileId file, unsigned interface, unsigned alternate)
{
    // The check runs first and may claim the interface, so a refused alternate setting can still
    // leave the file holding it.
    const int error = CheckInterface(file, interface);
    if (error != 0) {
        return error;
    }
    return alternate == 0 ? 0 : EINVAL; // usb_set_interface: no such altsetting
}

// bound is zeroed before the tests, so a failure also reports that nothing was bound.
int DeviceModel::ConnectDriver(unsigned interface, int* bound)
{
    *bound = 0;
    if (configuration_ == 0) {
        return EHOSTUNREACH;
    }
    if (!HasInterface(interface)) {
        return EINVAL;
    }
    if (!holders_[interface].driver.empty()) {
        return EBUSY;
    }
    // Both interfaces are HID: usbhid matches either.
    holders_[interface].driver = "usbhid";
    // With no file set, neither Holds nor CloseFile takes the driver's hold for a claim.
    holders_[interface].file = kNoFile;
    *bound = 1;
    return 0;
}

int DeviceModel::DisconnectClaim(FileId file, unsigned interface, unsigned flags, const std::string& driver)
{
    if (!HasInterface(interface)) {
        return EINVAL;
    }
    Holder& holder = holders_[interface];
    if (!holder.driver.empty()) {
        // Only taking an interface from a holder needs full privileges; a free one goes straight
        // to ClaimInterface, which applies the file's mask.
        if (PrivilegesDropped(file)) {
            return EACCES;
        }
        // With "usbhid" bound and named, kDisconnectClaimIfDriver goes ahead and
        // kDisconnectClaimExceptDriver gives EBUSY. With neither flag, any holder is removed.
        const bool same = holder.driver == driver;
        if (((flags & kDisconnectClaimIfDriver) != 0 && !same) ||
            ((flags & kDisconnectClaimExceptDriver) != 0 && same)) {
            return EBUSY;
        }
        holder = Holder{}; // whoever held it, this file's own claim too
    }
    return ClaimInterface(file, interface);
}

void DeviceModel::Reset()
{
    for (Holder& holder : holders_) {
        // Drops the claims of the files known here; kernel drivers and the holds of other
        // processes survive.
        if (holder.driver == "usbfs" && holder.file != kOtherProcess) {
            holder = Holder{};
        }
    }
}

void DeviceModel::DropPrivileges(FileId file, std::uint32_t mask)
{
    // A first call starts from all ones, and later ones can only narrow: mask 3 and then 1 leaves
    // 1, and 3 again still leaves 1. The entry itself marks the file as restricted until CloseFile
    // removes it.
    auto [it, added] = allowed_.try_emplace(file, 0xffffffffu);
    it->second &= mask;
}

int DeviceModel::CheckReset(FileId file) const
{
    if (!PrivilegesDropped(file)) {
        return 0;
    }
    // A restricted file may reset only while each interface is free or its own, because a reset
    // reaches beyond the interfaces it holds.
    for (const Holder& holder : holders_) {
        if (!holder.driver.empty() && !(holder.driver == "usbfs" && holder.file == file)) {
            return EACCES;
        }
    }
    return 0;
}

bool DeviceModel::Holds(FileId file, unsigned interface) const
{
    // The range test must come first, since it guards the array access.
    return interface < kInterfaces && holders_[interface].driver == "usbfs" &&
           holders_[interface].file == file;
}

int DeviceModel::AnswerControl(const ControlSetup& setup, const Bytes& out, Bytes* in)
{
    (void)out; // what a launcher is sent is logged, not interpreted here
    // Cleared before anything is decided, so a refused request leaves no bytes from an earlier
    // one.
    in->clear();
    switch (setup.requestType & kTypeMask) {
    case kTypeStandard:
        return AnswerStandard(setup, in);
    case kTypeClass:
        return AnswerHid(setup, in);
    default:
        return EPIPE;
    }
}

int DeviceModel::AnswerStandard(const ControlSetup& setup, Bytes* in)
{
    const bool toHost = (setup.requestType & kDirectionIn) != 0;
    const std::uint8_t recipient = setup.requestType & kRecipientMask;
    // For a descriptor request the high byte is the type and the low byte the index: 0x0302 asks
    // for string 2.
    const auto type = static_cast<std::uint8_t>(setup.value >> 8);
    const auto index = static_cast<std::uint8_t>(setup.value & 0xff);
    // When the recipient is an endpoint, this same low byte is the endpoint address, and the
    // branches below pass it on as such.
    const unsigned interface = setup.index & 0xff;

    switch (setup.request) {
    case kGetDescriptor:
        if (!toHost) {
            return EPIPE;
        }
        if (recipient == kRecipientDevice) {
            if (type == kDeviceType && index == 0) {
                return Reply(DeviceDescriptor(identity_), setup, in);
            }
            if (type == kConfigurationType && index == 0) {
                return Reply(ConfigurationDescriptor(), setup, in);
            }
            if (type == kStringType) {
                return Reply(StringDescriptor(identity_, index), setup, in);
            }
            return EPIPE; // no qualifier, BOS or other: a full-speed 1.1 device
        }
        if (recipient == kRecipientInterface && HasInterface(interface)) {
            if (type == kReportType) {
                return Reply(ReportDescriptor(static_cast<int>(interface)), setup, in);
            }
            if (type == kHidType) {
                return Reply(HidDescriptor(static_cast<int>(interface)), setup, in);
            }
        }
        return EPIPE;
    case kGetStatus:
        // A status is two bytes; a shorter request is refused here, where Reply would have cut it.
        if (!toHost || setup.length < 2) {
            return EPIPE;
        }
        if (recipient == kRecipientDevice) {
            return Reply({0x00, 0x00}, setup, in); // bus powered, no remote wakeup
        }
        if (recipient == kRecipientInterface && HasInterface(interface)) {
            return Reply({0x00, 0x00}, setup, in);
        }
        if (recipient == kRecipientEndpoint && IsEndpointOfDevice(static_cast<std::uint8_t>(interface))) {
            return Reply({0x00, 0x00}, setup, in); // not halted
        }
        return EPIPE;
    case kGetConfiguration:
        if (!toHost || recipient != kRecipientDevice) {
            return EPIPE;
        }
        return Reply({static_cast<std::uint8_t>(configuration_)}, setup, in);
    case kSetConfiguration:
        if (toHost || recipient != kRecipientDevice ||
            (setup.value != 0 && setup.value != kConfigurationValue)) {
            return EPIPE;
        }
        // This is the device's side of the request, so holders_ is not consulted; the refusal
        // while interfaces are bound belongs to SetConfiguration.
        configuration_ = setup.value;
        return 0;
    case kGetInterface:
        if (!toHost || recipient != kRecipientInterface || !HasInterface(interface)) {
            return EPIPE;
        }
        return Reply({0x00}, setup, in); // only alternate setting 0
    case kSetInterface:
        return !toHost && recipient == kRecipientInterface && HasInterface(interface) && setup.value == 0
                   ? 0
                   : EPIPE;
    case kClearFeature:
    case kSetFeature:
        // Only an endpoint halt; the device has no remote wakeup or test modes.
        return !toHost && recipient == kRecipientEndpoint && setup.value == kEndpointHalt &&
                       IsEndpointOfDevice(static_cast<std::uint8_t>(interface))
                   ? 0
                   : EPIPE;
    default:
        return EPIPE;
    }
}

int DeviceModel::AnswerHid(const ControlSetup& setup, Bytes* in)
{
    const bool toHost = (setup.requestType & kDirectionIn) != 0;
    if ((setup.requestType & kRecipientMask) != kRecipientInterface || !HasInterface(setup.index & 0xff)) {
        return EPIPE;
    }
    switch (setup.request) {
    case kSetReport:
    case kSetIdle:
        // Accepted without being stored, so kGetIdle answers 0 afterwards as before.
        return toHost ? EPIPE : 0;
    case kGetReport:
        return toHost ? Reply(Bytes(8, 0), setup, in) : EPIPE; // nothing to report: all zero
    case kGetIdle:
        return toHost ? Reply({0x00}, setup, in) : EPIPE;
    default:
        return EPIPE; // no boot protocol, so no GET/SET_PROTOCOL either
    }
}

void DeviceModel::CloseFile(FileId file)
{
    // Removing the mask lets a later file with the same id start unrestricted.
    allowed_.erase(file);
    for (Holder& holder : holders_) {
        if (holder.driver == "usbfs" && holder.file == file) {
            holder = Holder{};
        }
    }
}

void DeviceModel::HoldForOtherProcess(unsigned interface)
{
    // Takes the interface over whoever holds it, without the tests a claim goes through.
    if (interface < kInterfaces) {
        holders_[interface].driver = "usbfs";
        holders_[interface].file = kOtherProcess;
    }
}

void DeviceModel::DropOtherProcess(unsigned interface)
{
    // The file is compared so that a driver or a claim that has since taken the interface is not
    // removed.
    if (interface < kInterfaces && holders_[interface].file == kOtherProcess) {
        holders_[interface] = Holder{};
    }
}

std::string DeviceModel::DriverOf(unsigned interface) const
{
    return interface < kInterfaces ? holders_[interface].driver : std::string();
}

bool DeviceModel::HasFault(OpKind kind) const
{
    return std::any_of(faults_.begin(), faults_.end(), [kind](const Fault& f) { return f.kind == kind; });
}

int DeviceModel::TakeOpenFault(bool write)
{
    for (const Fault& fault : faults_) {
        if (fault.kind == OpKind::Open) {
            // A read-only open passes a permission fault without using it up, so one marked once
            // waits for the next open for writing. Only the first open fault is looked at, the
            // same one TakeFault would return.
            if (!write && (fault.error == EACCES || fault.error == EPERM)) {
                return 0;
            }
            break;
        }
    }
    return TakeFault(OpKind::Open);
}

void DeviceModel::ClearLastingFaults()
{
    // Faults set to fire once remain queued until an operation takes them.
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(), [](const Fault& f) { return f.always; }),
                  faults_.end());
}

int DeviceModel::TakeFault(OpKind kind)
{
    // The earliest fault of the kind wins. With EBUSY once queued before a lasting EIO, the first
    // call gives EBUSY and the following ones EIO.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind == kind) {
            // Copied first, because erasing destroys the entry it points to.
            const int error = it->error;
            if (!it->always) {
                faults_.erase(it);
            }
            return error;
        }
    }
    return 0;
}

} // namespace sim
