// korvel-mqtt: the launchers of this machine on an MQTT broker.
#include "Bridge.h"
#include "LayerLauncherSide.h"
#include "Log.h"
#include "Options.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kVersion = "1.6.0";

std::string HostName()
{
    // gethostname may leave a name that it cut short unterminated, so the buffer starts zeroed and
    // its last byte is never offered.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return "";
    }
    std::string host = name;
    // Cuts at the first dot: "desk.local" becomes "desk". Without a dot find returns npos and the
    // whole name stays.
    return host.substr(0, host.find('.'));
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "korvel-mqtt: %s\n", message.c_str());
    bridge::PrintUsage(stderr);
    return 2;
}

// systemd's id of this installation: what tells two machines apart when
// both are called the same.
std::string MachineId()
{
    std::ifstream in("/etc/machine-id");
    std::string id;
    // A missing file leaves the id empty; main puts the result through IsMachineId before going
    // on.
    std::getline(in, id);
    return id;
}

// An empty path names no file at all and so passes.
bool Readable(const std::string& path)
{
    return path.empty() || access(path.c_str(), R_OK) == 0;
}

} // namespace

// Exit status: 0 after help or version, 2 for bad usage or an unreadable file, 1 without a machine
// id, otherwise what Run returns.
int main(int argc, char** argv)
{
    bridge::ParsedOptions parsed =
        bridge::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), HostName());
    switch (parsed.outcome) {
    case bridge::ParsedOptions::Outcome::Help:
        bridge::PrintHelp();
        return 0;
    case bridge::ParsedOptions::Outcome::Version:
        std::printf("korvel-mqtt %s\n", kVersion);
        return 0;
    case bridge::ParsedOptions::Outcome::Error:
        return UsageError(parsed.error);
    case bridge::ParsedOptions::Outcome::Run:
        break;
    }
    bridge::Options& options = parsed.options;
    for (const std::string* file : {&options.passwordFile, &options.cafile, &options.cert, &options.key}) {
        if (!Readable(*file)) {
            return UsageError("cannot read " + *file + ": " + std::strerror(errno));
        }
    }
    std::string password;
    if (!options.passwordFile.empty()) {
        std::ifstream in(options.passwordFile);
        std::getline(in, password);
        // getline drops the newline but keeps the carriage return of a CRLF file, which would
        // otherwise count as part of the password.
        if (!password.empty() && password.back() == '\r') {
            password.pop_back();
        }
        if (password.empty()) {
            return UsageError("the password file's first line is empty: " + options.passwordFile);
        }
    }

    options.hostName = HostName();
    if (options.machineId.empty()) {
        options.machineId = MachineId();
        if (!bridge::IsMachineId(options.machineId)) {
            std::fprintf(stderr,
                         "korvel-mqtt: no machine id in /etc/machine-id (systemd-machine-id-setup makes "
                         "one); or give --machine-id ID\n");
            return 1;
        }
    }

    // Every thread started from here on leaves these signals to the one that waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Must come before the bridge and the thread exist: a thread inherits the mask it is created
    // with, and sigwait needs its signals blocked. In a thread without the mask, SIGTERM would end
    // the process before RequestStop is reached.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A broker that goes away mid-write must not end us before the stops.
    std::signal(SIGPIPE, SIG_IGN);

    bridge::LayerLauncherSide launchers;
    bridge::Bridge bridge(options, password, launchers);
    // Takes one signal, asks the running bridge to stop and ends. Detached, since a join would
    // hang if Run returned without a signal.
    std::thread([&bridge, signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        bridge::Log(std::string("got ") + strsignal(signal));
        bridge.RequestStop();
    }).detach();
    return bridge.Run();
}
