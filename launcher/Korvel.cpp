// The exported movement functions and the launcher index rule.
#include "Korvel.h"

#include "Discovery.h"
#include "TransferCommand.h"

namespace {

using korvel::ForEachLauncher;

// Walks a fresh enumeration and counts launchers until the position equals index. For index 2 two
// launchers are passed over and the third gets the command; past the last one the walk ends with
// nothing sent.
void SendToLauncher(const LauncherFlags& flags, int index)
{
    int position = -1;
    ForEachLauncher([&](struct usb_device* device) {
        if (++position != index) {
            return true;
        }
        TransferCommand(device, flags);
        return false;
    });
}

void SendToAllLaunchers(const LauncherFlags& flags)
{
    // Returning true keeps the walk going, so a launcher that fails does not keep the command from
    // the next.
    ForEachLauncher([&](struct usb_device* device) {
        TransferCommand(device, flags);
        return true;
    });
}

// Lets 0 to 127 through to one launcher and -1 to all. Anything else, such as the panel's
// TARGET_NONE of 1337, matches neither branch and causes no USB traffic.
void Send(const LauncherFlags& flags, int index)
{
    if (index >= 0 && index < MAX_LAUNCHERS) {
        SendToLauncher(flags, index);
    } else if (index == TARGET_ALL) {
        SendToAllLaunchers(flags);
    }
}

} // namespace

// clang-format off
//                                            left   right  up     down   fire
void BewegungLO(int index)    { Send({true,  false, true,  false, false}, index); }
// The values fill LauncherFlags by position, so its field order must stay as in the heading above.
void BewegungO(int index)     { Send({false, false, true,  false, false}, index); }
void BewegungRO(int index)    { Send({false, true,  true,  false, false}, index); }
void BewegungL(int index)     { Send({true,  false, false, false, false}, index); }
void BewegungR(int index)     { Send({false, true,  false, false, false}, index); }
void BewegungLU(int index)    { Send({true,  false, false, true,  false}, index); }
void BewegungU(int index)     { Send({false, false, false, true,  false}, index); }
void BewegungRU(int index)    { Send({false, true,  false, true,  false}, index); }
void BewegungSTOP(int index)  { Send({false, false, false, false, false}, index); }
void BewegungFEUER(int index) { Send({false, false, false, false, true},  index); }
// clang-format on

int LauncherCount()
{
    int count = 0;
    ForEachLauncher([&](struct usb_device*) {
        ++count;
        return true;
    });
    return count;
}
