// The USB conversation with one launcher: one command cycle per call.
#pragma once

struct usb_device;

constexpr int LAUNCHER_VENDOR_ID = 0x1130;
constexpr int LAUNCHER_PRODUCT_ID = 0x0202;
constexpr int LAUNCHER_CONFIGURATION = 1;
constexpr int LAUNCHER_INTERFACE = 1;

// One command; all clear is stop.
struct LauncherFlags {
    bool left = false;
    bool right = false;
    bool up = false;
    bool down = false;
    bool fire = false;
};

// Opens the device, sends both preambles and the command report, releases
// and closes it again. Failures are deliberately not inspected: every step
// runs, and the device is always released and closed.
void TransferCommand(struct usb_device* device, const LauncherFlags& flags);
