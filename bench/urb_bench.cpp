// libusb 1.0 on the virtual launchers, run under the emulation's preloads:
// what an idle interrupt wait costs, and control transfers a second with
// other handles waiting on interrupt reads beside them.
//   urb_bench idle SECONDS        processor seconds a SECONDS wait took
//   urb_bench transfers HANDLES   control transfers a second on handle 0, with
//                                 32 launchers attached whatever HANDLES is:
//                                 umockdev's loop watches every device's socket
//                                 on each request, so only the handles differ
#include "VirtualUsb.h"

#include <libusb.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Waiting(libusb_transfer*) {}

constexpr int kAttached = 32;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: urb_bench idle SECONDS | transfers HANDLES\n");
        return 2;
    }
    const int n = std::atoi(argv[2]);
    if (std::strcmp(argv[1], "transfers") == 0 && (n < 1 || n > kAttached)) {
        std::fprintf(stderr, "urb_bench: HANDLES is 1..%d\n", kAttached);
        return 2;
    }
    sim::VirtualUsb usb;
    usb.AddLaunchers(std::strcmp(argv[1], "idle") == 0 ? 1 : kAttached);
    libusb_context* context = nullptr;
    libusb_init(&context);
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    std::vector<libusb_device_handle*> handles;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(list[i], &d);
        libusb_device_handle* h = nullptr;
        if (d.idVendor == sim::kLauncherVendor && static_cast<int>(handles.size()) < n &&
            libusb_open(list[i], &h) == 0) {
            libusb_claim_interface(h, 0);
            handles.push_back(h);
        }
    }
    libusb_free_device_list(list, 1);
    unsigned char buffer[8] = {};
    if (std::strcmp(argv[1], "idle") == 0) {
        const double before = CpuSeconds();
        int length = 0;
        libusb_interrupt_transfer(handles[0], 0x81, buffer, sizeof buffer, &length,
                                  static_cast<unsigned>(n * 1000));
        std::printf("%.4f\n", CpuSeconds() - before);
    } else {
        // Every other handle waits on an interrupt read, as a program watching its launchers does.
        std::vector<libusb_transfer*> reads;
        std::vector<std::vector<unsigned char>> buffers(handles.size(), std::vector<unsigned char>(8));
        for (std::size_t i = 1; i < handles.size(); ++i) {
            libusb_transfer* t = libusb_alloc_transfer(0);
            libusb_fill_interrupt_transfer(t, handles[i], 0x81, buffers[i].data(), 8, Waiting, nullptr, 0);
            libusb_submit_transfer(t);
            reads.push_back(t);
        }
        int done = 0;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
            if (libusb_control_transfer(handles[0], 0x80, 6, 0x0100, 0, buffer, sizeof buffer, 1000) > 0) {
                ++done;
            }
        }
        std::printf("%.0f\n",
                    done / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        for (libusb_transfer* t : reads) {
            libusb_cancel_transfer(t);
        }
        timeval tick{0, 100 * 1000};
        libusb_handle_events_timeout_completed(context, &tick, nullptr);
        for (libusb_transfer* t : reads) {
            libusb_free_transfer(t);
        }
    }
    for (libusb_device_handle* h : handles) {
        libusb_release_interface(h, 0);
        libusb_close(h);
    }
    libusb_exit(context);
    return 0;
}
