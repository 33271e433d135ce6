// The `bind` and `unbind` files of /sys/bus/usb/drivers/usbhid: writing an
// interface's name ("1-1:1.0") there binds or unbinds the HID driver, as the
// driver core does. umockdev tells of no write to a sysfs file, so a thread
// watches them with inotify and acts on what was written.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace sim {

class DriverBinding {
public:
    // act(interface name, bind) is called on the watching thread for each write.
    using Act = std::function<void(const std::string& interface, bool bind)>;

    DriverBinding() = default;
    ~DriverBinding();
    DriverBinding(const DriverBinding&) = delete;
    DriverBinding& operator=(const DriverBinding&) = delete;

    // Makes the files in driverDir and starts watching; false when inotify cannot.
    bool Start(const std::string& driverDir, Act act);
    void Stop();

private:
    void Watch();

    std::string dir_;
    Act act_;
    int inotify_ = -1;
    int wake_[2] = {-1, -1};
    std::thread watcher_;
};

} // namespace sim
