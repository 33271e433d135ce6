// sysfs following the device's configuration, as usb_set_configuration
// leaves it: unconfigured, `bConfigurationValue` is empty and the interface
// directories are gone; configured again, they are back. The directories are
// moved aside and back with plain renames: this runs on umockdev's thread,
// where the testbed's own calls are not ours to make.
#include "VirtualDevice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace sim {

namespace {

std::string InterfaceName(const SysfsDevice& device, int interface)
{
    const std::string path = InterfaceSysPath(device, interface);
    return path.substr(path.rfind('/') + 1);
}

void WriteAttribute(const std::string& path, const std::string& value)
{
    if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fputs(value.c_str(), file);
        std::fclose(file);
    }
}

} // namespace

void VirtualUsb::Impl::SyncConfiguration(Device& device)
{
    if (device.attached) {
        ShowConfiguration(device, device.model.Configuration());
    }
}

void VirtualUsb::Impl::ShowConfiguration(Device& device, int configuration)
{
    if (configuration == device.sysfsConfiguration) {
        return;
    }
    const std::string stash = WaitDir() + "/unconfigured-" + PortPathOf(device.sysfs);
    const bool shown = device.sysfsConfiguration != 0;
    const bool show = configuration != 0;
    if (shown != show) {
        ::mkdir(WaitDir().c_str(), 0755);
        ::mkdir(stash.c_str(), 0755);
        for (int i = 0; i < kInterfaces; ++i) {
            const std::string name = InterfaceName(device.sysfs, i);
            const std::string live = root + InterfaceSysPath(device.sysfs, i);
            const std::string aside = stash + "/" + name;
            const std::string link = root + "/sys/bus/usb/devices/" + name;
            if (show) {
                ::rename(aside.c_str(), live.c_str());
                if (::symlink(("../../.." + InterfaceSysPath(device.sysfs, i).substr(4)).c_str(),
                              link.c_str()) != 0) {
                    continue; // already there
                }
            } else {
                ::rename(live.c_str(), aside.c_str());
                ::unlink(link.c_str());
            }
        }
        if (show) {
            ::rmdir(stash.c_str());
        }
    }
    WriteAttribute(root + DeviceSysPath(device.sysfs) + "/bConfigurationValue",
                   show ? std::to_string(configuration) + "\n" : "\n");
    device.sysfsConfiguration = configuration;
}

} // namespace sim
