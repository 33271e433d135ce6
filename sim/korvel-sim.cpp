// korvel-sim: virtual launchers for trying and testing without hardware.
//
//   korvel-sim [options] -- PROGRAM [ARGS...]   run PROGRAM against them
//   korvel-sim [options] --serve                stay up for programs started by hand
//
// Prints every command a launcher receives as it arrives, and a summary at
// the end. Launchers are numbered by their position in libusb's own order,
// which is what the library's indexes and Tavrin's list mean; one plugged in
// later through the control FIFO gets the next number.
//
// SIGTERM, SIGHUP, SIGINT and SIGQUIT sent to korvel-sim go on to the program (the
// terminal's own Ctrl-C already reaches the whole group); korvel-sim then
// waits for it, prints the summary, removes the testbed and exits with the
// program's status.
#include "ControlFifo.h"
#include "LauncherBoard.h"
#include "LibusbOrder.h"
#include "ProgramUnderTest.h"
#include "SimOptions.h"
#include "SimView.h"
#include "VirtualUsb.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <thread>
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
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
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

// The signals korvel-sim waits for instead of dying of them. Blocked, they
// arrive even when korvel-sim was started ignoring them (SIGINT in a
// script's background job); the program keeps what it inherited.
sigset_t endingSignals;

void TakeEndingSignals()
{
    sigemptyset(&endingSignals);
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        sigaddset(&endingSignals, signal);
    }
    // Before any thread starts, so that every thread leaves them to us.
    pthread_sigmask(SIG_BLOCK, &endingSignals, nullptr);
}

// A signal sent by a process (kill, a service manager) rather than by the
// terminal, which signals the program itself as one of its group.
bool SentByProcess(const siginfo_t& info)
{
    return info.si_code == SI_USER || info.si_code == SI_QUEUE || info.si_code == SI_TKILL;
}

// Passes the ending signals on to the running program until stopped.
class SignalForwarder {
public:
    SignalForwarder()
        : thread_([this] {
              const sigset_t set = endingSignals;
              const timespec tick{0, 100 * 1000 * 1000};
              while (!stop_) {
                  if (RunningProgram() <= 0) {
                      // Not taken yet: a signal that came before the program
                      // stays pending and is passed on once it runs.
                      nanosleep(&tick, nullptr);
                      continue;
                  }
                  siginfo_t info{};
                  const int signal = sigtimedwait(&set, &info, &tick);
                  if (signal > 0 && SentByProcess(info)) {
                      kill(RunningProgram(), signal);
                  }
              }
          })
    {
    }
    ~SignalForwarder()
    {
        stop_ = true;
        thread_.join();
    }
    SignalForwarder(const SignalForwarder&) = delete;
    SignalForwarder& operator=(const SignalForwarder&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int RunProgram(char** argv, const VirtualUsb& usb)
{
    SignalForwarder forwarder;
    const pid_t pid = StartProgram(argv, usb);
    if (pid < 0) {
        return 127;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
    int signal = 0;
    sigwait(&endingSignals, &signal);
    return 0;
}

// One line from the control FIFO: acknowledged, or refused with the reason.
void Control(const std::string& line, VirtualUsb& usb, LauncherBoard& board,
             const DeviceDescription& launcher)
{
    ControlCommand command;
    std::string problem;
    if (!ParseControlLine(line, &command, &problem)) {
        board.Say("control: refused '" + line + "': " + problem);
        return;
    }
    if (command.kind == ControlCommand::Kind::Plug) {
        try {
            const std::string node = usb.Plug(launcher);
            const int number = board.Add(node);
            board.Say("control: plugged launcher " + std::to_string(number) + " (" + board.Where(node) + ")");
        } catch (const std::exception& e) {
            board.Say(std::string("control: cannot plug another launcher: ") + e.what());
        }
        return;
    }
    if (command.kind == ControlCommand::Kind::ClearFaults && command.launcher < 0) {
        for (int number = 0; number < board.Count(); ++number) {
            const std::string node = board.NodeOf(number);
            if (!node.empty() && usb.Attached(node)) {
                usb.ClearLastingFaults(node);
            }
        }
        board.Say("control: every launcher's lasting faults cleared");
        return;
    }
    const std::string node = board.NodeOf(command.launcher);
    const std::string name = "launcher " + std::to_string(command.launcher);
    if (node.empty()) {
        board.Say("control: refused '" + line + "': there is no " + name + " (" +
                  std::to_string(board.Count()) + " launchers, numbered from 0)");
        return;
    }
    if (!usb.Attached(node)) {
        board.Say("control: refused '" + line + "': " + name + " is unplugged");
        return;
    }
    if (command.kind == ControlCommand::Kind::Unplug) {
        const std::string where = board.Where(node);
        usb.Unplug(node);
        board.Unplugged(node);
        board.Say("control: unplugged " + name + " (" + where + ")");
        return;
    }
    if (command.kind == ControlCommand::Kind::ClearFaults) {
        usb.ClearLastingFaults(node);
        board.Say("control: " + name + ": lasting faults cleared");
        return;
    }
    usb.InjectFault(node, command.fault);
    board.Say("control: " + name + ": " + (command.fault.always ? "every " : "the next ") +
              FaultOpName(command.fault.kind) + " fails with " + ErrnoName(command.fault.error));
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
    TakeEndingSignals();

    VirtualUsb usb;
    if (options.share) {
        usb.Share();
    }
    usb.SetLogLimit(256); // the board keeps the counts; the log only needs to be recent
    DeviceDescription launcher;
    launcher.bus = options.firstBus;
    if (options.kernelDriver) {
        launcher.driver0 = launcher.driver1 = "usbhid"; // as a desktop binds them
    }
    // Hubs first, each behind the one before; launchers fill the innermost's
    // ports first (port 1 of each outer one holds the next hub), then the root hub's.
    std::vector<std::string> hubs;
    for (int ports : options.hubs) {
        hubs.push_back(usb.AddHub(ports, hubs.empty() ? "" : hubs.back()));
    }
    std::vector<std::string> launchers;
    int remaining = options.launchers;
    for (std::size_t i = hubs.size(); i-- > 0 && remaining > 0;) {
        const int room = options.hubs[i] - (i + 1 < hubs.size() ? 1 : 0);
        DeviceDescription behind = launcher;
        behind.parent = hubs[i];
        const int count = std::min(room, remaining);
        for (const std::string& node : usb.AddLaunchers(count, behind)) {
            launchers.push_back(node);
        }
        remaining -= count;
    }
    for (const std::string& node : usb.AddLaunchers(remaining, launcher)) {
        launchers.push_back(node);
    }
    int nextBus = options.firstBus;
    for (const std::string& node : launchers) {
        nextBus = std::max(nextBus, std::atoi(node.substr(13, 3).c_str()) + 1);
    }
    for (std::size_t i = 0; i < options.others.size(); ++i) {
        DeviceDescription wanted;
        wanted.bus = nextBus;
        wanted.address = static_cast<int>(i) + 2;
        wanted.vendor = options.others[i].first;
        wanted.product = options.others[i].second;
        usb.AddDevice(wanted);
    }

    LauncherBoard board(usb, options.timestamps);
    std::vector<std::string> ours;
    for (const std::string& node : LibusbOrder(usb)) {
        if (std::find(launchers.begin(), launchers.end(), node) != launchers.end()) {
            ours.push_back(node);
        }
    }
    board.Number(ours);
    usb.ClearOperations(); // the probe's enumeration is not the program's

    ReportTap tap;
    usb.SetObserver([&](const std::string& node, const Operation& op) {
        const int number = board.Received(node, op);
        if (number >= 0) {
            tap.Post(number, op.control.data);
        }
    });

    ControlFifo fifo;
    if (options.control != nullptr) {
        std::string problem;
        if (!fifo.Start(
                options.control, [&](const std::string& line) { Control(line, usb, board, launcher); },
                &problem)) {
            std::fprintf(stderr, "korvel-sim: --control: %s\n", problem.c_str());
            return 2;
        }
    }

    int status = 0;
    if (options.serve) {
        status = Serve(usb);
    } else if (options.view) {
        SignalForwarder forwarder;
        status = RunWithView(options, usb, board.Order(), tap);
    } else {
        status = RunProgram(options.program, usb);
    }
    fifo.Stop();
    usb.SetObserver(nullptr);
    board.PrintSummary();
    return status;
}
