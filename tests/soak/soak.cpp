// Soak: many command cycles through virtual launchers, mixed commands and
// indexes; descriptors and resident memory must stay flat once warm.
//   soak CYCLES [--leaks-only]   (exit status 0 when flat)
// --leaks-only skips the resident-memory check, meaningless under valgrind.
#include "Korvel.h"
#include "ResidentMemory.h"
#include "Scenario.h"
#include "VirtualUsb.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kLaunchers = 3;
void (*const kCommands[])(int) = {BewegungLO, BewegungO,  BewegungRO,   BewegungL,    BewegungR,
                                  BewegungLU, BewegungU,  BewegungRU,   BewegungSTOP, BewegungFEUER};
// Indexes a program sends: each launcher, all, and some that reach nothing.
const int kIndexes[] = {0, 1, 2, TARGET_ALL, 3, 1337, 0, TARGET_ALL, 2, 128, 1};

} // namespace

int main(int argc, char** argv)
{
    const long cycles = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    const bool checkResident = !(argc > 2 && std::string(argv[2]) == "--leaks-only");
    const long warm = cycles / 10;
    sim::VirtualUsb usb;
    usb.AddLaunchers(kLaunchers);

    long sent = 0;
    long calls = 0;
    int fdsWarm = -1;
    long rssWarm = -1;
    long rssPeak = 0;
    while (sent < cycles) {
        const int index = kIndexes[calls % (sizeof kIndexes / sizeof kIndexes[0])];
        kCommands[calls % 10](index);
        ++calls;
        if (index == TARGET_ALL) {
            sent += kLaunchers;
        } else if (index >= 0 && index < kLaunchers) {
            sent += 1;
        }
        if (calls % 50 == 0) {
            LauncherCount();
            usb.ClearOperations(); // the emulator's log is not ours to measure
        }
        if (fdsWarm < 0 && sent >= warm) {
            fdsWarm = test::OpenDescriptors();
            rssWarm = test::ResidentKiB(getpid());
        }
        if (fdsWarm >= 0 && calls % 200 == 0) {
            rssPeak = std::max(rssPeak, test::ResidentKiB(getpid()));
            if (const int fds = test::OpenDescriptors(); fds != fdsWarm) {
                std::fprintf(stderr, "descriptors grew: %d after warm-up, %d after %ld cycles\n", fdsWarm, fds,
                             sent);
                return 1;
            }
        }
    }
    usb.ClearOperations();
    const long rssEnd = test::ResidentKiB(getpid());
    rssPeak = std::max(rssPeak, rssEnd);
    std::printf("%ld cycles in %ld calls; descriptors %d; resident %ld KiB after %ld cycles, peak %ld, end %ld\n",
                sent, calls, fdsWarm, rssWarm, warm, rssPeak, rssEnd);
    // Flat: a leak of 64 bytes a cycle would add over 500 KiB across the run.
    if (checkResident && rssPeak - rssWarm > 256) {
        std::fprintf(stderr, "resident memory grew by %ld KiB\n", rssPeak - rssWarm);
        return 1;
    }
    return 0;
}
