// The USB conversation with one launcher: one command cycle per call.
#pragma once

#include <chrono>

struct usb_device;

constexpr int LAUNCHER_VENDOR_ID = 0x1130;
constexpr int LAUNCHER_PRODUCT_ID = 0x0202;
constexpr int LAUNCHER_CONFIGURATION = 1;
constexpr int LAUNCHER_INTERFACE = 1;
// Bytes of each preamble and of the command report; a shorter transfer did not land.
constexpr int LAUNCHER_PREAMBLE_SIZE = 8;
constexpr int LAUNCHER_REPORT_SIZE = 64;

// One command; all clear is stop.
struct LauncherFlags {
    bool left = false;
    bool right = false;
    bool up = false;
    bool down = false;
    bool fire = false;
};

// What one command cycle met, step by step. libusb's own results: 0 or the
// byte count on success, -errno on failure.
struct CycleReport {
    // errno of a failed open (0: opened). Debian's libusb hands out a handle
    // even then, and every later step fails with -EBADF.
    int openError = 0;
    int configuration = 0;
    bool driverDetached = false; // a kernel driver held interface 1 and was told to let go
    int claim = 0;
    int preambleA = 0;
    int preambleB = 0;
    int report = 0;
    int release = 0;
    std::chrono::steady_clock::time_point started;      // just before the open
    std::chrono::steady_clock::time_point reportLanded; // just after the report transfer returned
};

// Opens the device, sends both preambles and the command report, releases
// and closes it again. Failures are deliberately not inspected: every step
// runs, and the device is always released and closed.
void TransferCommand(struct usb_device* device, const LauncherFlags& flags);

// The same cycle, with the same libusb calls in the same order, noting what
// each step answered in *report.
void TransferCommand(struct usb_device* device, const LauncherFlags& flags, CycleReport* report);
