// The emulator's cost per command: korvel-sim against a minimal umockdev
// host that answers every ioctl after reading its argument, both serving the
// same program of bare libusb 0.1 cycles on one launcher.
//   sim_bench host CYCLES               the minimal host; prints its CPU us
//   sim_bench sim KORVEL_SIM CYCLES     korvel-sim; prints its CPU us
//   sim_bench cycles CYCLES OUT [slack] the program: CYCLES cycles without
//                                       enumeration; writes its CPU us and
//                                       wall us per cycle to OUT ("slack":
//                                       the kernel's default timer slack)
// Fixed costs (start, enumeration, teardown) cancel out between two runs of
// different lengths; run-benchmarks takes the difference.
#include "SysfsLayout.h"

#include <umockdev.h>
#include <usb.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Adds user and system time, both turned into microseconds: 1 s 250000 us of user time and 0.5 s
// of system time give 1750000.
double CpuUs(const rusage& usage)
{
    auto us = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// Returns 1 without writing `out` when no launcher is found or the file cannot be opened. UnderSim
// notices the missing numbers, Host the exit status.
int Cycles(long cycles, const char* out, bool defaultSlack)
{
    if (defaultSlack) {
        // The value is in nanoseconds, so 50 us. Slack is kept across exec, so without this call
        // the program runs with whatever its starter had set.
        prctl(PR_SET_TIMERSLACK, 50000UL, 0UL, 0UL, 0UL);
    }
    // The order matters: libusb 0.1 fills the list behind usb_get_busses only through these three
    // calls.
    usb_init();
    usb_find_busses();
    usb_find_devices();
    struct usb_device* launcher = nullptr;
    // The inner break leaves only the device loop; the test of `launcher` here is what ends the
    // walk over the buses.
    for (struct usb_bus* bus = usb_get_busses(); bus != nullptr && launcher == nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (dev->descriptor.idVendor == 0x1130 && dev->descriptor.idProduct == 0x0202) {
                launcher = dev;
                break;
            }
        }
    }
    if (launcher == nullptr) {
        std::fprintf(stderr, "sim_bench: no launcher\n");
        return 1;
    }
    // Taken after enumeration, so the wall time holds nothing but cycles. The CPU figure below
    // covers the whole process, enumeration included.
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < cycles; ++i) {
        usb_dev_handle* handle = usb_open(launcher);
        usb_set_configuration(handle, 1);
        usb_claim_interface(handle, 1);
        char a[8] = {'U', 'S', 'B', 'C', 0, 0, 4, 0};
        char b[8] = {'U', 'S', 'B', 'C', 0, 0x40, 2, 0};
        char report[64] = {};
        // Each cycle sends three control transfers, 8 + 8 + 64 = 80 bytes of data, to interface 1,
        // the one claimed above. The last argument is a timeout in milliseconds.
        usb_control_msg(handle, 0x21, 0x09, 0x0002, 1, a, 8, 100);
        usb_control_msg(handle, 0x21, 0x09, 0x0002, 1, b, 8, 100);
        usb_control_msg(handle, 0x21, 0x09, 0x0002, 1, report, 64, 100);
        usb_release_interface(handle, 1);
        usb_close(handle);
    }
    const double wall =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    FILE* f = std::fopen(out, "w");
    if (f == nullptr) {
        return 1;
    }
    // The CPU time is a total while the wall time is divided by the cycles: 2000 cycles in 3 s of
    // wall time write 1500.0. UnderSim reads the two numbers back in this order.
    std::fprintf(f, "%.0f %.1f\n", CpuUs(self), wall / static_cast<double>(cycles));
    std::fclose(f);
    return 0;
}

// The least a host does: every ioctl's argument read (a control transfer's
// bytes too), then answered as done.
gboolean Answer(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer)
{
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // Only the low 16 bits, the ioctl's type and number, are compared; the direction and size bits
    // above them are dropped on both sides.
    const unsigned long request = umockdev_ioctl_client_get_request(client) & 0xffffUL;
    long result = 0;
    if (request == (USBDEVFS_CONTROL & 0xffffUL)) {
        // Resolving follows the pointer the client passed and fetches that many bytes from its
        // memory. Each block it returns is a reference held here, hence the unref calls.
        UMockdevIoctlData* ct = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), nullptr);
        if (ct != nullptr) {
            usbdevfs_ctrltransfer raw{};
            std::memcpy(&raw, ct->data, sizeof raw);
            if (raw.wLength > 0) {
                // The second step follows the structure's own `data` pointer, found by its offset.
                // A transfer without data has nothing to fetch and skips this.
                UMockdevIoctlData* bytes = umockdev_ioctl_data_resolve(
                    ct, offsetof(usbdevfs_ctrltransfer, data), raw.wLength, nullptr);
                if (bytes != nullptr) {
                    umockdev_ioctl_data_unref(bytes);
                }
            }
            // A control ioctl returns the number of bytes moved, so the 64 byte report is answered
            // with 64, as if all of it had gone through.
            result = raw.wLength;
            umockdev_ioctl_data_unref(ct);
        }
    } else if (arg != nullptr) {
        // For the other requests one unsigned is read, the size of the argument that setting a
        // configuration or claiming an interface passes.
        UMockdevIoctlData* v = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
        if (v != nullptr) {
            umockdev_ioctl_data_unref(v);
        }
    }
    // Reached on every path, including those where resolving gave null, because the client stays
    // blocked in its ioctl until it is completed. TRUE then marks the signal as handled.
    umockdev_ioctl_client_complete(client, result, 0);
    return TRUE;
}

// Builds a testbed with one launcher, then runs this same binary in "cycles" mode against it.
// `self` goes to execl, which does not search PATH, so it must be a usable path to the binary.
int Host(long cycles, const char* self)
{
    UMockdevTestbed* testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    const std::string dir = root;
    g_free(root);
    sim::SysfsDevice launcher;
    launcher.identity.vendor = 0x1130;
    launcher.identity.product = 0x0202;
    // The same string names the node in the device record and in the attach call below; the two
    // must agree for the handler to get the launcher's ioctls.
    const std::string node = "/dev/bus/usb/001/002";
    std::string records = sim::ControllerRecord(1) + "\n" + sim::RootHubRecord(1, 8) + "\n" +
                          sim::DeviceRecord(launcher, node) + "\n";
    for (int i = 0; i < sim::kInterfaces; ++i) {
        records += sim::InterfaceRecord(launcher, i) + "\n";
    }
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, records.c_str(), &error)) {
        std::fprintf(stderr, "sim_bench: %s\n", error != nullptr ? error->message : "?");
        return 1;
    }
    auto* handler = static_cast<UMockdevIoctlBase*>(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(Answer), nullptr);
    if (!umockdev_testbed_attach_ioctl(testbed, node.c_str(), handler, &error)) {
        std::fprintf(stderr, "sim_bench: %s\n", error != nullptr ? error->message : "?");
        return 1;
    }
    const std::string out = dir + "/program";
    const pid_t pid = fork();
    if (pid == 0) {
        // As korvel-sim starts its program.
        setenv("UMOCKDEV_DIR", dir.c_str(), 1);
        setenv("LD_PRELOAD", KORVEL_SIM_PRELOAD, 1);
        // Set before exec so that the program inherits it. No "slack" argument is passed on, so
        // Cycles leaves this 1 ns in place.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        const std::string n = std::to_string(cycles);
        execl(self, self, "cycles", n.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // This thread sleeps here for the whole run while Answer is called on another thread of the
    // process.
    waitpid(pid, &status, 0);
    rusage usage{};
    // RUSAGE_SELF counts all threads of this process, so the answering is in it, but leaves out
    // the child just waited for.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.0f\n", CpuUs(usage));
    umockdev_testbed_detach_ioctl(testbed, node.c_str(), nullptr);
    g_object_unref(testbed);
    g_object_unref(handler);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// korvel-sim's own CPU: all it waited for, less the program's.
int UnderSim(const char* korvelSim, long cycles, const char* self, bool defaultSlack)
{
    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char dir[] = "/tmp/sim_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return 1;
    }
    const std::string out = std::string(dir) + "/program";
    const std::string n = std::to_string(cycles);
    const pid_t pid = fork();
    if (pid == 0) {
        // The caller reads this benchmark's figures from stdout, so whatever the child prints
        // there is dropped. Its stderr still shows.
        if (freopen("/dev/null", "w", stdout) == nullptr) {
            _exit(127);
        }
        // Without slack the conditional yields the null that ends the argument list, and the last
        // argument is never looked at.
        execl(korvelSim, korvelSim, "--launchers", "1", "--", self, "cycles", n.c_str(), out.c_str(),
              defaultSlack ? "slack" : nullptr, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the child together with the descendants it has itself waited for. With 900000
    // us here and 300000 us written by the program, 600000 is printed.
    wait4(pid, &status, 0, &usage);
    double programCpu = 0;
    double wallPerCycle = 0;
    FILE* f = std::fopen(out.c_str(), "r");
    // Success is judged by the two numbers alone: a program that stopped early leaves no file or
    // an incomplete one.
    if (f == nullptr || std::fscanf(f, "%lf %lf", &programCpu, &wallPerCycle) != 2) {
        std::fprintf(stderr, "sim_bench: the program under korvel-sim did not finish\n");
        return 1;
    }
    std::fclose(f);
    std::remove(out.c_str());
    rmdir(dir);
    // The program's own CPU, and (with "slack") its wall time per cycle.
    std::printf("%.0f %.1f\n", CpuUs(usage) - programCpu, wallPerCycle);
    return 0;
}

} // namespace

// Exits with 2 for a wrong command line and 1 for a run that failed. argv[0] is handed on because
// two of the modes start this binary again.
int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "cycles" && (argc == 4 || argc == 5)) {
        return Cycles(std::atol(argv[2]), argv[3], argc == 5 && std::strcmp(argv[4], "slack") == 0);
    }
    if (mode == "host" && argc == 3) {
        return Host(std::atol(argv[2]), argv[0]);
    }
    if (mode == "sim" && (argc == 4 || argc == 5)) {
        return UnderSim(argv[2], std::atol(argv[3]), argv[0],
                        argc == 5 && std::strcmp(argv[4], "slack") == 0);
    }
    std::fprintf(
        stderr, "usage: sim_bench host CYCLES | sim KORVEL_SIM CYCLES [slack] | cycles CYCLES OUT [slack]\n");
    return 2;
}
