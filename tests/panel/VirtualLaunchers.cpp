/*
 * Turns the USB operations recorded for each virtual launcher into command words. A position goes
 * through Order to a device node, the node to its operations, and those to command cycles, each of
 * which yields one word.
 */
#include "VirtualLaunchers.h"

#include "LauncherState.h"

#include "LibusbOrder.h"

#include <algorithm>

VirtualLaunchers::VirtualLaunchers(int count)
{
    if (count > 0) {
        launchers_ = usb_.AddLaunchers(count);
    }
}

const std::vector<std::string>& VirtualLaunchers::Order()
{
    // An empty result is not kept, so a call before the enumeration does no harm; the first list
    // with a launcher in it stays for good.
    if (order_.empty()) {
        // As the program's own discovery left the lists.
        for (const std::string& node : sim::LibusbOrder(sim::Enumerate::AsListed)) {
            // Other devices are left out, so positions count launchers alone.
            if (std::find(launchers_.begin(), launchers_.end(), node) != launchers_.end()) {
                order_.push_back(node);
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
        // The word is read from the third control transfer; a cycle with two or four of them is
        // "partial".
        words.push_back(controls.size() == 3 ? sim::DescribeReport(controls[2]->control.data) : "partial");
    }
    return words;
}

std::vector<int> VirtualLaunchers::Reached()
{
    std::vector<int> reached;
    for (int position = 0; position < static_cast<int>(Order().size()); ++position) {
        // A partial cycle counts as well, since Received returns a word for it.
        if (!Received(position).empty()) {
            reached.push_back(position);
        }
    }
    return reached;
}

std::string VirtualLaunchers::AddForeignDevice()
{
    sim::DeviceDescription mouse;
    mouse.bus = 9;
    mouse.address = 2; // 1 is the root hub's
    mouse.vendor = 0x046d;
    mouse.product = 0xc077;
    // The node does not join launchers_, so Count and the positions stay the same.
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
