// One virtual device as usbfs and the device itself answer: its
// configuration, who holds each interface, the faults it was told to give,
// and the replies to standard and HID requests. Each member is named after
// the kernel behaviour it follows (drivers/usb/core/devio.c, message.c);
// every result is 0 or the errno the kernel would return. Not thread-safe:
// the owner locks.
#pragma once

#include "UsbDescriptors.h"
#include "UsbOperation.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

// One open file of the device node; claims belong to it.
using FileId = std::uint64_t;
// Holders that are not an open file of ours.
constexpr FileId kNoFile = 0;
constexpr FileId kOtherProcess = ~FileId{0}; // a claim by a program we do not see

// USBDEVFS_DISCONNECT_CLAIM's flags.
constexpr unsigned kDisconnectClaimIfDriver = 0x01;
constexpr unsigned kDisconnectClaimExceptDriver = 0x02;

struct ControlSetup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

class DeviceModel {
public:
    // drivers: the kernel driver bound to each interface at the start ("" none).
    DeviceModel(const DeviceIdentity& identity, const std::string (&drivers)[kInterfaces]);

    int Configuration() const { return configuration_; }

    // USBDEVFS_SETCONFIGURATION: EBUSY while any interface is bound to a
    // driver (usbfs claims included), EINVAL for a value the device lacks.
    int SetConfiguration(int value);
    // claimintf(): EINVAL beyond the claim mask, ENOENT for an interface the
    // configuration lacks, EBUSY when another file or a driver holds it.
    int ClaimInterface(FileId file, unsigned interface);
    // releaseintf(): EINVAL unless this file holds it, ENOENT when missing.
    int ReleaseInterface(FileId file, unsigned interface);
    // proc_getdriver(): the bound driver's name ("usbfs" for a claim), ENODATA for none.
    int GetDriver(unsigned interface, std::string* name) const;
    // USBDEVFS_DISCONNECT: unbinds whatever holds it; EINVAL when missing, ENODATA when free.
    int DisconnectDriver(unsigned interface);
    // check_ctrlrecip(): a request to an interface (or its endpoint) needs it
    // claimed; an unclaimed one is claimed for the caller, as usbfs does.
    int CheckControlRecipient(FileId file, const ControlSetup& setup);
    // An interrupt or bulk URB: ENOENT for an endpoint the device lacks, else
    // its interface claimed as above.
    int CheckEndpoint(FileId file, std::uint8_t endpoint);
    // findintfep(): the interface of an endpoint address, or -EINVAL for
    // bits no address has, -ESRCH unconfigured, -ENOENT for none.
    int FindInterfaceOfEndpoint(unsigned endpoint) const;
    // checkintf(): EHOSTUNREACH unconfigured, EINVAL beyond the mask, else
    // the interface claimed for the file as claimintf() does.
    int CheckInterface(FileId file, unsigned interface);
    // USBDEVFS_SETINTERFACE: checkintf(), then EINVAL for any alternate but 0.
    int SetInterface(FileId file, unsigned interface, unsigned alternate);
    // USBDEVFS_CONNECT: binds the kernel's driver (usbhid) again; EBUSY while
    // anything holds it. *bound is what device_attach() returns: 1, bound.
    int ConnectDriver(unsigned interface, int* bound);
    // USBDEVFS_DISCONNECT_CLAIM: EINVAL when missing; EBUSY when the driver's
    // name (does not) match as the flags ask; else unbinds it and claims.
    int DisconnectClaim(FileId file, unsigned interface, unsigned flags, const std::string& driver);
    // USBDEVFS_RESET: usbfs has no reset hooks, so every usbfs claim goes;
    // kernel drivers, the configuration and the address stay.
    void Reset();
    // Whether the file holds the interface through usbfs.
    bool Holds(FileId file, unsigned interface) const;
    // USBDEVFS_DROP_PRIVILEGES: from now on the file may claim only the
    // interfaces in mask (shrinking it again is allowed, growing it not), and
    // not detach kernel drivers or reset a device others hold.
    void DropPrivileges(FileId file, std::uint32_t mask);
    bool PrivilegesDropped(FileId file) const { return allowed_.count(file) != 0; }
    // RESET after dropping privileges: EACCES while another holds an interface.
    int CheckReset(FileId file) const;

    // What the device answers on endpoint 0: 0 with the IN bytes, or EPIPE (a stall).
    int AnswerControl(const ControlSetup& setup, const Bytes& out, Bytes* in);

    // The file is closed: its claims go, as usbfs_release does.
    void CloseFile(FileId file);

    // Test hooks: a claim another process holds, and letting it go.
    void HoldForOtherProcess(unsigned interface);
    void DropOtherProcess(unsigned interface);
    // Who holds each interface, for the sysfs `driver` links ("" none).
    std::string DriverOf(unsigned interface) const;

    // Faults: the next (or every) operation of that kind answers with the errno.
    void AddFault(const Fault& fault) { faults_.push_back(fault); }
    int TakeFault(OpKind kind); // 0 when none applies
    bool HasFault(OpKind kind) const;
    // An open fault for an open with or without write access: a permission
    // errno (EACCES, EPERM) refuses write access only, as a node's mode does.
    int TakeOpenFault(bool write);
    // Ends the faults that are not once.
    void ClearLastingFaults();

private:
    struct Holder {
        std::string driver; // "" free, "usbfs" for a claim, else a kernel driver
        FileId file = kNoFile;
    };
    bool HasInterface(unsigned interface) const
    {
        return configuration_ == kConfigurationValue && interface < kInterfaces;
    }
    int AnswerStandard(const ControlSetup& setup, Bytes* in);
    int AnswerHid(const ControlSetup& setup, Bytes* in);

    DeviceIdentity identity_;
    int configuration_ = kConfigurationValue; // the kernel configures a device as it appears
    Holder holders_[kInterfaces];
    std::vector<Fault> faults_;
    std::map<FileId, std::uint32_t> allowed_; // files that dropped privileges: their interface mask
};

} // namespace sim
