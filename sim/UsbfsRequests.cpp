/*
 * Answers the usbfs requests about a whole device, an interface or an endpoint, and those our own
 * preload sends. OnHandleIoctl leads here with a Call whose lock is held; a handler typically
 * copies the argument, asks Refusal, lets the device model decide and ends the client's call with
 * Finish. A transfer without an answer goes another way: TimeOut leaves the client blocked in
 * device.waiting, and whoever takes the entry out again must release its client and timer
 * references. Claims and privileges are kept in the model under the file's id, while URBs and
 * signal settings stay with the file.
 */
#include "UsbfsRequests.h"

#include "SimIoctl.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace sim {

namespace {

// The interface an endpoint request reaches, checked as findintfep() and
// checkintf() do; 0 or the errno.
int CheckEndpointRequest(Call& call, unsigned endpoint)
{
    // The lookup gives either an interface number or a negated errno, so -2 leaves here as errno
    // 2. Finding the interface is not enough: the calling file must also pass CheckInterface for
    // it.
    const int interface = call.device.model.FindInterfaceOfEndpoint(endpoint);
    if (interface < 0) {
        return -interface;
    }
    return call.device.model.CheckInterface(call.file->id, static_cast<unsigned>(interface));
}

} // namespace

void Reset(Call& call)
{
    int error = call.Refusal();
    if (error == 0) {
        error = call.device.model.CheckReset(call.file->id);
    }
    if (error == 0) {
        // usbfs has no reset hooks: its claims are unbound, their URBs killed.
        for (auto& [client, file] : call.device.files) {
            // Runs over every open file, not just the caller's, as a reset takes the claims of all
            // of them. Holds has to be asked before model.Reset() below, which gives up the claims
            // this loop looks for.
            for (unsigned i = 0; i < kInterfaces; ++i) {
                if (call.device.model.Holds(file.id, i)) {
                    KillUrbs(file, static_cast<int>(i), ENOENT);
                }
            }
        }
        call.device.model.Reset();
    }
    call.Finish(Op(OpKind::Other, USBDEVFS_RESET), error);
}

// Serves two requests that differ only in the number logged. Only the endpoint's interface is
// checked; URBs pending on it are left alone.
void ClearHaltOrResetEndpoint(Call& call, unsigned long request)
{
    const unsigned endpoint = ReadUnsigned(call.arg);
    int error = call.Refusal();
    if (error == 0) {
        error = CheckEndpointRequest(call, endpoint);
    }
    // CLEAR_HALT also sends the device CLEAR_FEATURE(ENDPOINT_HALT), which a launcher takes.
    call.Finish(Op(OpKind::Other, request), error);
}

void SetInterface(Call& call)
{
    DataRef arg(Resolve(call.arg, 0, sizeof(usbdevfs_setinterface)));
    usbdevfs_setinterface wanted{};
    if (arg.data != nullptr) {
        std::memcpy(&wanted, arg.data->data, sizeof wanted);
    }
    int error = call.Refusal();
    if (error == 0) {
        error = call.device.model.CheckInterface(call.file->id, wanted.interface);
    }
    if (error == 0) {
        // URBs on the interface end with ENOENT before the setting changes. They are gone even if
        // the model then refuses the altsetting, but not when CheckInterface has already failed.
        KillUrbs(*call.file, static_cast<int>(wanted.interface), ENOENT);
        error = call.device.model.SetInterface(call.file->id, wanted.interface, wanted.altsetting);
    }
    call.Finish(Op(OpKind::Other, USBDEVFS_SETINTERFACE), error);
}

void DisconnectClaim(Call& call)
{
    DataRef arg(Resolve(call.arg, 0, sizeof(usbdevfs_disconnect_claim)));
    usbdevfs_disconnect_claim wanted{};
    if (arg.data != nullptr) {
        std::memcpy(&wanted, arg.data->data, sizeof wanted);
    }
    // The name comes from the client and may fill the whole array, so the last byte is forced to
    // zero before the model reads it as a string.
    wanted.driver[sizeof wanted.driver - 1] = '\0';
    int error = call.Refusal();
    if (error == 0) {
        // Unbinding another file's claim kills that file's URBs on it.
        for (auto& [client, file] : call.device.files) {
            // The caller's own URBs are spared, even if it already holds the interface. Holds must
            // be asked before model.DisconnectClaim can move the claim.
            if (&file != call.file && call.device.model.Holds(file.id, wanted.interface)) {
                KillUrbs(file, static_cast<int>(wanted.interface), ENOENT);
            }
        }
        error =
            call.device.model.DisconnectClaim(call.file->id, wanted.interface, wanted.flags, wanted.driver);
    }
    call.Finish(Op(OpKind::Claim, wanted.interface), error);
}

// DriverIoctl hands over here before it has asked Refusal or looked at dropped privileges, so both
// checks are made here. What the model stores in bound becomes the ioctl's return value, not part
// of its argument.
void ConnectDriver(Call& call, int interface)
{
    int error = call.Refusal();
    int bound = 0;
    if (error == 0 && call.device.model.PrivilegesDropped(call.file->id)) {
        error = EACCES; // proc_ioctl refuses a file that dropped privileges
    }
    if (error == 0) {
        // The number arrives signed: -1 would turn into 4294967295 in the cast, so negatives are
        // refused first.
        error = interface < 0 ? EINVAL
                              : call.device.model.ConnectDriver(static_cast<unsigned>(interface), &bound);
    }
    call.Finish(Op(OpKind::Other, USBDEVFS_CONNECT), error, bound);
}

namespace {

// What a timer needs to find its transfer again. Both pointers are borrowed: the client reference
// belongs to the entry in device.waiting, so client is only compared until that entry is found.
struct TransferTimeout {
    Device* device;
    UMockdevIoctlClient* client;
};

// Ends a transfer whose time is up. EndWaitingTransfers may have emptied the list first; then no
// entry matches and nothing is done, so a client is not completed twice. The entry is removed
// under the mutex, but the client is completed after it is released.
gboolean OnTransferTimeout(gpointer user)
{
    auto* timeout = static_cast<TransferTimeout*>(user);
    Device& device = *timeout->device;
    UMockdevIoctlClient* client = nullptr;
    {
        std::lock_guard<std::mutex> lock(device.owner->mutex);
        for (auto it = device.waiting.begin(); it != device.waiting.end(); ++it) {
            if (it->client == timeout->client) {
                client = it->client;
                // Drops the entry's own reference to the timer. The main context still holds one
                // while this callback runs, and G_SOURCE_REMOVE then detaches the source.
                g_source_unref(it->timeout);
                device.waiting.erase(it);
                break;
            }
        }
    }
    if (client != nullptr) {
        Complete(client, 0, ETIMEDOUT);
        g_object_unref(client);
    }
    return G_SOURCE_REMOVE;
}

} // namespace

// USBDEVFS_BULK: on an interrupt endpoint it runs as an interrupt transfer.
// The device never has anything to report, so an IN transfer waits out its
// timeout (or for ever, with none) without holding up the emulation.
void Bulk(Call& call)
{
    DataRef arg(Resolve(call.arg, 0, sizeof(usbdevfs_bulktransfer)));
    usbdevfs_bulktransfer bulk{};
    if (arg.data != nullptr) {
        std::memcpy(&bulk, arg.data->data, sizeof bulk);
    }
    int error = call.Refusal();
    if (error == 0) {
        error = CheckEndpointRequest(call, bulk.ep);
    }
    // The order decides the errno: a length of 2147479551 or more is EINVAL, while a smaller one
    // that still exceeds kUsbfsMemory is ENOMEM.
    if (error == 0 && bulk.len >= INT_MAX - 4096) {
        error = EINVAL;
    } else if (error == 0 && bulk.len > static_cast<unsigned>(kUsbfsMemory)) {
        error = ENOMEM;
    }
    Operation op = Op(OpKind::Other, USBDEVFS_BULK);
    if (error != 0) {
        call.Finish(op, error);
        return;
    }
    TimeOut(call, bulk.timeout, op);
}

// Parks the client's call instead of completing it, so the emulation thread can go on. Control
// uses it too, for a device that does not answer. The operation is logged when the wait begins,
// not when it ends.
void TimeOut(Call& call, unsigned timeoutMs, Operation op)
{
    // The client must outlive this handler; the reference is given back by whichever function
    // takes the entry out of device.waiting.
    g_object_ref(call.client);
    WaitingTransfer waiting;
    waiting.client = call.client;
    // With a timeout of 0 no timer exists and waiting.timeout stays null, so only
    // EndWaitingTransfers can complete the call.
    if (timeoutMs > 0) {
        waiting.timeout = g_timeout_source_new(timeoutMs);
        g_source_set_callback(waiting.timeout, OnTransferTimeout,
                              new TransferTimeout{&call.device, call.client},
                              [](gpointer user) { delete static_cast<TransferTimeout*>(user); });
        g_source_attach(waiting.timeout, call.device.context);
    }
    call.device.waiting.push_back(waiting);
    call.usb.SyncDriverLinks(call.device);
    call.usb.SyncConfiguration(call.device);
    call.usb.SyncDriverEntries(call.device);
    call.lock.unlock();
    call.usb.Record(call.device, op);
}

// Completes the parked calls with error. It locks the owner's mutex itself, so a caller already
// holding it would deadlock. Swapping the list out under the lock makes this function the sole
// owner of the entries, even if a timer fires before the job runs.
void EndWaitingTransfers(Device& device, int error)
{
    std::vector<WaitingTransfer> ending;
    {
        std::lock_guard<std::mutex> lock(device.owner->mutex);
        ending.swap(device.waiting);
    }
    if (ending.empty()) {
        return;
    }
    struct Ending {
        std::vector<WaitingTransfer> transfers;
        int error;
    };
    auto* job = new Ending{std::move(ending), error};
    // The completions run in the device's main context, where the timers fire too, so destroying a
    // timer there cannot overlap its callback. The job is freed by the last argument once it has
    // run.
    g_main_context_invoke_full(
        device.context, G_PRIORITY_DEFAULT,
        [](gpointer user) -> gboolean {
            auto* ending = static_cast<Ending*>(user);
            for (WaitingTransfer& transfer : ending->transfers) {
                if (transfer.timeout != nullptr) {
                    g_source_destroy(transfer.timeout);
                    g_source_unref(transfer.timeout);
                }
                Complete(transfer.client, 0, ending->error);
                g_object_unref(transfer.client);
            }
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer user) { delete static_cast<Ending*>(user); });
}

// Drops the timers and client references without completing a call. It takes no lock, so the
// caller must make sure that nothing else uses device.waiting meanwhile.
void ForgetWaitingTransfers(Device& device)
{
    for (WaitingTransfer& transfer : device.waiting) {
        if (transfer.timeout != nullptr) {
            g_source_destroy(transfer.timeout);
            g_source_unref(transfer.timeout);
        }
        g_object_unref(transfer.client);
    }
    device.waiting.clear();
}

void GetSpeed(Call& call)
{
    const int error = call.Refusal();
    // The speed travels as the ioctl's return value; this request has no argument to fill.
    call.Finish(Op(OpKind::Other, USBDEVFS_GET_SPEED), error, USB_SPEED_FULL);
}

void ConnInfoEx(Call& call, unsigned long request)
{
    // The client's buffer size is encoded in the request number, so request must be the raw one,
    // not the result of RequestNumber. The structure has 24 bytes: a client asking for 16 gets the
    // first four fields, one asking for 32 gets 24 bytes.
    const std::size_t size = _IOC_SIZE(request);
    int error = call.Refusal();
    if (error == 0 && size < sizeof(std::uint32_t)) {
        error = EINVAL;
    }
    // Held until the call completes: umockdev writes back what is still referenced.
    DataRef out(error == 0 ? Resolve(call.arg, 0, std::min(sizeof(usbdevfs_conninfo_ex), size)) : nullptr);
    if (error == 0) {
        usbdevfs_conninfo_ex info{};
        info.size = sizeof info;
        info.busnum = static_cast<std::uint32_t>(call.device.sysfs.bus);
        info.devnum = static_cast<std::uint32_t>(call.device.sysfs.address);
        info.speed = USB_SPEED_FULL;
        // The ports from the root hub down.
        const std::vector<int> chain = PortChain(call.device.sysfs);
        // A chain longer than the seven-entry ports array is cut, which also bounds the loop
        // below.
        info.num_ports = static_cast<std::uint8_t>(std::min(chain.size(), sizeof info.ports));
        for (std::size_t i = 0; i < info.num_ports; ++i) {
            info.ports[i] = static_cast<std::uint8_t>(chain[i]);
        }
        if (out.data != nullptr) {
            std::memcpy(out.data->data, &info, std::min(sizeof info, size));
        }
    }
    call.Finish(Op(OpKind::Other, RequestNumber(request)), error);
}

void DiscSignal(Call& call)
{
    DataRef arg(Resolve(call.arg, 0, sizeof(usbdevfs_disconnectsignal)));
    usbdevfs_disconnectsignal wanted{};
    if (arg.data != nullptr) {
        std::memcpy(&wanted, arg.data->data, sizeof wanted);
    }
    const int error = call.Refusal();
    if (error == 0) {
        // Only remembers the signal and its context on the file; nothing is sent here.
        call.file->discSignal = static_cast<int>(wanted.signr);
        call.file->discContext = wanted.context;
    }
    call.Finish(Op(OpKind::Other, USBDEVFS_DISCSIGNAL), error);
}

// USBDEVFS_DROP_PRIVILEGES: one way; the mask only shrinks.
void DropPrivileges(Call& call)
{
    const unsigned mask = ReadUnsigned(call.arg);
    const int error = call.Refusal();
    if (error == 0) {
        call.device.model.DropPrivileges(call.file->id, mask);
    }
    call.Finish(Op(OpKind::Other, USBDEVFS_DROP_PRIVILEGES), error);
}

// FORBID_SUSPEND, ALLOW_SUSPEND, WAIT_FOR_RESUME: a virtual device never
// suspends, so it is always awake.
void Suspend(Call& call, unsigned long request)
{
    const int error = call.Refusal();
    call.Finish(Op(OpKind::Other, request), error);
}

// Our preload's request right after an open while an open fault is armed:
// the errno makes open() fail. The fault shows on the open in the log.
void OpenCheck(Call& call)
{
    const unsigned flags = ReadUnsigned(call.arg);
    // The access mode is a two-bit value, not a flag: O_RDWR | O_CLOEXEC masks to O_RDWR and
    // counts as an open for writing, as O_WRONLY does.
    const int error = call.device.model.TakeOpenFault((flags & O_ACCMODE) != O_RDONLY);
    // Its open is among the newest entries: look from the end.
    for (auto op = call.device.log.rbegin(); error != 0 && op != call.device.log.rend(); ++op) {
        // OnClientConnected stored this number when it logged the open, so the right entry is
        // found even if other files were opened since.
        if (op->sequence == call.file->openSequence) {
            op->error = error;
            break;
        }
    }
    call.usb.MarkOpenFaults(call.device);
    call.lock.unlock();
    Complete(call.client, 0, error);
}

// Our preload's request, never logged: the file's process, and the FIFO its
// poll() waits on.
void Attach(Call& call)
{
    DataRef arg(Resolve(call.arg, 0, sizeof(korvel_sim_attach)));
    int error = call.device.attached ? 0 : ENODEV;
    if (error == 0 && arg.data == nullptr) {
        error = EFAULT;
    }
    if (error == 0) {
        korvel_sim_attach attach{};
        std::memcpy(&attach, arg.data->data, sizeof attach);
        call.file->pid = attach.pid;
        // The FIFO is made once per file; attaching again hands out the same path.
        if (!call.file->signal.Created()) {
            // The result of mkdir is ignored because the directory may already exist. If it could
            // not be made, Create fails and the client gets EIO. File 5 gets a FIFO named urbs-5.
            const std::string dir = call.usb.WaitDir();
            ::mkdir(dir.c_str(), 0755);
            if (!call.file->signal.Create(dir + "/urbs-" + std::to_string(call.file->id))) {
                error = EIO;
            }
            // Brings the new FIFO in line with URBs that finished before it existed, or poll()
            // could miss them.
            SignalCompletions(*call.file);
        }
        if (error == 0) {
            std::snprintf(attach.wait_path, sizeof attach.wait_path, "%s", call.file->signal.Path().c_str());
            std::memcpy(arg.data->data, &attach, sizeof attach);
        }
    }
    call.lock.unlock();
    Complete(call.client, 0, error);
}

} // namespace sim
