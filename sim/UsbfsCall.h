// What every usbfs request handler shares: the call as umockdev hands it
// over (device, open file, argument, the lock) and reading its argument.
// Only for the handler's files (UsbfsHandler.cpp, UsbfsRequests.cpp).
#pragma once

#include "VirtualDevice.h"

#include <cstddef>
#include <cstring>
#include <mutex>

namespace sim {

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

inline UMockdevIoctlData* Resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t length)
{
    return parent == nullptr || length == 0 ? nullptr
                                            : umockdev_ioctl_data_resolve(parent, offset, length, nullptr);
}

inline void Complete(UMockdevIoctlClient* client, long result, int error)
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

inline Operation Op(OpKind kind, unsigned long value = 0)
{
    Operation op;
    op.kind = kind;
    op.value = value;
    return op;
}

inline unsigned ReadUnsigned(UMockdevIoctlData* arg)
{
    DataRef v(Resolve(arg, 0, sizeof(unsigned)));
    unsigned value = 0;
    if (v.data != nullptr) {
        std::memcpy(&value, v.data->data, sizeof value);
    }
    return value;
}

inline ControlTransfer Transfer(const ControlSetup& setup, std::uint32_t timeout)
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

inline constexpr std::uint16_t kPageSize = 4096;
inline constexpr int kUsbfsMemory = 16 * 1024 * 1024; // usbfs_memory_mb's default: more is ENOMEM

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
        if (d.context == nullptr) { // where waiting transfers are completed later
            d.context = g_main_context_ref_thread_default();
        }
    }

    // The errno every call of this file fails with before reaching the
    // device: ENODEV once it is gone. (An open fault fails open() itself,
    // through our preload: OpenCheck.)
    int Refusal() const
    {
        return device.attached ? 0 : ENODEV;
    }

    // Logs op with its errno, completes the call and lets the lock go.
    void Finish(Operation op, int error, long result = 0)
    {
        op.error = error;
        usb.SyncDriverLinks(device);
        usb.SyncConfiguration(device);
        usb.SyncDriverEntries(device);
        lock.unlock();
        usb.Record(device, op);
        Complete(client, result, error);
    }
};

} // namespace sim
