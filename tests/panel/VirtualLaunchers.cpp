#include "VirtualLaunchers.h"

#include <usb.h>

#include <cstdio>

namespace {

std::string CommandWord(const std::vector<std::uint8_t>& report)
{
    if (report.size() != 64) {
        return "short-report";
    }
    const bool left = report[1], right = report[2], up = report[3], down = report[4], fire = report[5];
    std::string word;
    auto add = [&word](const char* part) { word += word.empty() ? part : std::string("+") + part; };
    if (left) {
        add("left");
    }
    if (right) {
        add("right");
    }
    if (up) {
        add("up");
    }
    if (down) {
        add("down");
    }
    if (fire) {
        add("fire");
    }
    return word.empty() ? "stop" : word;
}

} // namespace

VirtualLaunchers::VirtualLaunchers(int count) : count_(count)
{
    if (count > 0) {
        usb_.AddLaunchers(count);
    }
}

const std::vector<std::string>& VirtualLaunchers::Order()
{
    if (order_.empty()) {
        for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next) {
            for (struct usb_device* device = bus->devices; device; device = device->next) {
                if (device->descriptor.idVendor != sim::kLauncherVendor ||
                    device->descriptor.idProduct != sim::kLauncherProduct) {
                    continue;
                }
                order_.push_back(std::string("/dev/bus/usb/") + bus->dirname + "/" + device->filename);
            }
        }
    }
    return order_;
}

std::vector<std::string> VirtualLaunchers::Received(int position)
{
    std::vector<std::string> words;
    const std::vector<std::string>& order = Order();
    if (position < 0 || position >= static_cast<int>(order.size())) {
        return words;
    }
    for (const sim::Session& cycle : sim::CommandCycles(usb_.Operations(order[position]))) {
        std::vector<const sim::Operation*> controls;
        for (const sim::Operation& op : cycle) {
            if (op.kind == sim::OpKind::Control) {
                controls.push_back(&op);
            }
        }
        words.push_back(controls.size() == 3 ? CommandWord(controls[2]->control.data) : "partial");
    }
    return words;
}

std::vector<int> VirtualLaunchers::Reached()
{
    std::vector<int> reached;
    for (int position = 0; position < static_cast<int>(Order().size()); ++position) {
        if (!Received(position).empty()) {
            reached.push_back(position);
        }
    }
    return reached;
}

std::string VirtualLaunchers::AddForeignDevice()
{
    sim::DeviceSpec mouse;
    mouse.bus = 9;
    mouse.address = 1;
    mouse.vendor = 0x046d;
    mouse.product = 0xc077;
    return usb_.AddDevice(mouse);
}

int VirtualLaunchers::ControlTransfersTo(const std::string& node) const
{
    int transfers = 0;
    for (const sim::Operation& op : usb_.Operations(node)) {
        transfers += op.kind == sim::OpKind::Control;
    }
    return transfers;
}
