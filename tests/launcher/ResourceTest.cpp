// Nothing of a call survives it: no descriptor, no memory.
#include "Korvel.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <malloc.h>

namespace {

TEST(Resources, AThousandCallsLeaveNoDescriptorOrMemoryBehind)
{
    sim::VirtualUsb usb;
    usb.AddLaunchers(2);
    void (*const commands[])(int) = {BewegungO, BewegungSTOP, BewegungFEUER, BewegungLU};
    auto call = [&](int i) {
        commands[i % 4](i % 3 == 2 ? TARGET_ALL : i % 2);
        if (i % 10 == 0) {
            LauncherCount();
        }
    };
    for (int i = 0; i < 50; ++i) { // libusb's lists and the emulation settle first
        call(i);
    }
    usb.ClearOperations();
    const int fds = test::OpenDescriptors();
    const std::size_t heap = mallinfo2().uordblks;

    for (int i = 0; i < 1000; ++i) {
        call(i);
    }
    usb.ClearOperations(); // the emulator's own log is not the library's memory

    EXPECT_EQ(test::OpenDescriptors(), fds);
    // One small block (32 bytes to malloc) lost by one command in four would
    // show as 8 KB; the calls leave the heap within a few hundred bytes.
    EXPECT_LT(mallinfo2().uordblks, heap + 4 * 1024);
}

} // namespace
