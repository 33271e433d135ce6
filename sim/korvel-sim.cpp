// korvel-sim: virtual launchers for trying and testing without hardware.
//
//   korvel-sim [options] -- PROGRAM [ARGS...]   run PROGRAM against them
//   korvel-sim [options] --serve                stay up for programs started by hand
//
// Prints every command a launcher receives as it arrives, and a summary at
// the end. Launchers are numbered by their position in libusb's own order,
// which is what the library's indexes and Tavrin's list mean.
#include "LauncherState.h"
#include "LibusbOrder.h"
#include "ProgramUnderTest.h"
#include "SimOptions.h"
#include "SimView.h"
#include "VirtualUsb.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace sim;

// Prints the nodes in libusb's order; runs in a child under the preload.
int ListOrder()
{
    for (const std::string& node : LibusbOrder()) {
        std::printf("%s\n", node.c_str());
    }
    return 0;
}

std::vector<std::string> LibusbOrder(const VirtualUsb& usb)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return usb.Devnodes();
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        EnterTestbed(usb);
        execl("/proc/self/exe", "korvel-sim", "--list-order", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    std::vector<std::string> order;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        order.push_back(text.substr(start, end - start));
    }
    return order;
}

std::string BusAddress(const std::string& node)
{
    return node.size() > 13 ? node.substr(13) : node; // "/dev/bus/usb/" off
}

int RunProgram(char** argv, const VirtualUsb& usb)
{
    const pid_t pid = StartProgram(argv, usb);
    // Ctrl-C goes to the whole foreground group; let the program decide.
    std::signal(SIGINT, SIG_IGN);
    int status = 0;
    waitpid(pid, &status, 0);
    std::signal(SIGINT, SIG_DFL);
    return ExitStatus(status);
}

int Serve(const VirtualUsb& usb)
{
    std::printf("Virtual launchers are up. Reach them from another shell with:\n");
    std::printf("  export");
    for (const std::string& assignment : PreloadEnvironment(usb)) {
        std::printf(" %s", assignment.c_str());
    }
    std::printf("\nthen start any program, e.g. korvelctl count. Ctrl-C ends.\n");
    std::fflush(stdout);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int signal = 0;
    sigwait(&signals, &signal);
    return 0;
}

void PrintSummary(const VirtualUsb& usb, const std::map<std::string, int>& position)
{
    std::vector<std::pair<int, std::string>> launchers;
    for (const auto& [node, pos] : position) {
        launchers.emplace_back(pos, node);
    }
    std::sort(launchers.begin(), launchers.end());
    for (const auto& [pos, node] : launchers) {
        LauncherState state = DecodeLauncher(usb.Operations(node));
        std::printf("launcher %d (%s): %d commands, motion %s, %d shots, last %s\n", pos,
                    BusAddress(node).c_str(), state.commands, DescribeMotion(state).c_str(), state.shots,
                    state.last.c_str());
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list-order") == 0) {
        return ListOrder();
    }
    Options options;
    if (int status = ParseOptions(argc, argv, &options); status >= 0) {
        return status;
    }

    VirtualUsb usb;
    DeviceSpec launcher;
    launcher.bus = options.firstBus;
    if (options.kernelDriver) {
        launcher.driver0 = launcher.driver1 = "usbhid"; // as a desktop binds them
    }
    const std::vector<std::string> launchers = usb.AddLaunchers(options.launchers, launcher);
    int nextBus = options.firstBus + (options.launchers + 125) / 126;
    for (std::size_t i = 0; i < options.others.size(); ++i) {
        DeviceSpec wanted;
        wanted.bus = nextBus;
        wanted.address = static_cast<int>(i) + 1;
        wanted.vendor = options.others[i].first;
        wanted.product = options.others[i].second;
        usb.AddDevice(wanted);
    }

    const std::vector<std::string> order = LibusbOrder(usb);
    usb.ClearOperations(); // the probe's enumeration is not the program's
    std::map<std::string, int> position;
    int next = 0;
    for (const std::string& node : order) {
        if (std::find(launchers.begin(), launchers.end(), node) != launchers.end()) {
            position[node] = next++;
        }
    }

    std::mutex printing;
    ReportTap tap;
    usb.SetObserver([&](const std::string& node, const Operation& op) {
        auto it = position.find(node);
        if (it == position.end() || !IsCommandReport(op)) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(printing);
            if (options.timestamps) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("%ld.%06ld ", static_cast<long>(now.tv_sec), now.tv_nsec / 1000);
            }
            std::printf("launcher %d (%s) received %s: %s\n", it->second, BusAddress(node).c_str(),
                        DescribeReport(op.control.data).c_str(), HexBytes(op.control.data).c_str());
            std::fflush(stdout);
        }
        tap.Post(it->second, op.control.data);
    });

    int status = 0;
    if (options.serve) {
        status = Serve(usb);
    } else if (options.view) {
        std::vector<std::string> launcherOrder(position.size());
        for (const auto& [node, pos] : position) {
            launcherOrder[static_cast<std::size_t>(pos)] = node;
        }
        status = RunWithView(options, usb, launcherOrder, tap);
    } else {
        status = RunProgram(options.program, usb);
    }
    usb.SetObserver(nullptr);
    PrintSummary(usb, position);
    return status;
}
