// korvel-mqtt against its floors and korvelctl on the same virtual launchers,
// with a broker of its own on loopback. The launchers are emulated in this
// process (run it under the umockdev preload), or, with --sim KORVEL_SIM, by
// korvel-sim as users and tests run it: there the bridge and the bare
// cycles each run under a korvel-sim of their own, and a report is when
// korvel-sim says it received it.
//   mqtt_bench latency COMMANDS [--sim KORVEL_SIM]
//     publish to the third transfer (the command report), one command at a
//     time, taking turns with the floors: the broker's own (a client's
//     publish coming back to it) and a bare libusb 0.1 cycle on the same
//     emulation, in a process of its own as the bridge's cycles are. p50 and
//     p99 in ms of each; in process also the bridge's cycle alone (open to
//     report), and korvelctl spawned to the same, as a user runs it.
//   mqtt_bench throughput COMMANDS [--sim KORVEL_SIM]
//     COMMANDS published at once, round robin to three launchers: commands
//     a second from the first publish to the last report, against bare
//     cycles one after another to the same three.
//   mqtt_bench sustain SECONDS [--sim KORVEL_SIM]
//     the highest rate, round robin to three launchers, at which the backlog
//     stays flat for SECONDS: a search between a tenth and twice the burst
//     rate, beside bare cycles one after another to the same three.
//   mqtt_bench load RATE SECONDS
//     RATE commands a second, round robin to three launchers: backlog
//     (sent, not yet answered) and the bridge's resident memory each second.
//   MQTT_BENCH_SAMPLES=1 in the environment: latency prints each turn's
//     figures to stderr, for a closer look at the tail.
//   mqtt_bench bare-cycles [NODE]
//     the bare process: a cycle for each byte on stdin, round robin over the
//     launchers (or on NODE), its start on stdout once it is done.
#include "BridgeProcess.h"
#include "Broker.h"
#include "LauncherState.h"
#include "ResidentMemory.h"
#include "VirtualUsb.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <usb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

// When the launchers' command reports arrived, and (in process) the cycles
// from each open to its report.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> reports;
    std::vector<double> cycles; // ms from the cycle's open to its report
    std::map<std::string, Clock::time_point> lastOpen;

    void Observe(const std::string& node, const sim::Operation& op)
    {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        if (op.kind == sim::OpKind::Open) {
            lastOpen[node] = now;
        } else if (sim::IsCommandReport(op)) {
            reports.push_back(now);
            auto open = lastOpen.find(node);
            if (open != lastOpen.end()) {
                cycles.push_back(Ms(now - open->second));
            }
            changed.notify_all();
        }
    }
    void Report(Clock::time_point at)
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(at);
        changed.notify_all();
    }
    std::size_t Reports()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size();
    }
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return reports.size() >= count; });
    }
    Clock::time_point At(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.at(i);
    }
    // In the order they happened: two korvel-sims' lines reach us each in
    // its own time.
    std::vector<Clock::time_point> InOrder()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Clock::time_point> sorted = reports;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
};

// A plain client: publishes, and notes when each result's request came back.
class Client {
public:
    explicit Client(int port)
    {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* client = static_cast<Client*>(self);
            std::string payload(static_cast<const char*>(m->payload),
                                static_cast<std::size_t>(m->payloadlen));
            std::lock_guard<std::mutex> lock(client->mutex_);
            const std::string topic = m->topic;
            if (topic == kEcho) {
                client->echoed_ = Clock::now();
                ++client->echoes_;
            } else if (topic.size() > 7 && topic.compare(topic.size() - 7, 7, "/result") == 0) {
                ++client->results_;
                const nlohmann::json result = nlohmann::json::parse(payload, nullptr, false);
                if (result.is_object() && result.value("request", nlohmann::json()).is_string()) {
                    client->answered_[result["request"].get<std::string>()] = Clock::now();
                }
            } else if (topic == "korvel/bench/launchers") {
                const nlohmann::json list = nlohmann::json::parse(payload, nullptr, false);
                client->ids_.clear();
                for (const nlohmann::json& l : list.is_array() ? list : nlohmann::json::array()) {
                    client->ids_.push_back(l.value("id", ""));
                }
            } else if (payload == "online") {
                client->online_ = true;
            }
            client->changed_.notify_all();
        });
        mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect(mosq_, "127.0.0.1", port, 30);
        mosquitto_subscribe(mosq_, nullptr, "korvel/bench/+/result", 1);
        mosquitto_subscribe(mosq_, nullptr, "korvel/bench/status", 1);
        mosquitto_subscribe(mosq_, nullptr, "korvel/bench/launchers", 1);
        mosquitto_subscribe(mosq_, nullptr, kEcho, 1);
        mosquitto_loop_start(mosq_);
    }
    ~Client()
    {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    // Online, listing this many launchers.
    bool WaitOnline(std::size_t launchers)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return online_ && ids_.size() == launchers; });
    }
    std::vector<std::string> Ids()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ids_;
    }
    void Publish(const std::string& topic, const std::string& payload)
    {
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                          false);
    }
    // The broker's floor: one publish of ours back to us, in ms.
    double Echo()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::size_t before = echoes_;
        const Clock::time_point sent = Clock::now();
        lock.unlock();
        Publish(kEcho, "stop");
        lock.lock();
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return echoes_ > before; });
        return Ms(echoed_ - sent);
    }
    std::size_t Results()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }
    bool WaitResults(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return results_ >= count; });
    }
    std::map<std::string, Clock::time_point> Answered()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return answered_;
    }

private:
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    static constexpr const char* kEcho = "korvel/bench-echo";
    bool online_ = false;
    std::vector<std::string> ids_;
    std::size_t echoes_ = 0;
    Clock::time_point echoed_;
    std::size_t results_ = 0;
    std::map<std::string, Clock::time_point> answered_;
};

// A process of ours with a pipe to its stdin, and its stdout read line by
// line: korvel-sim's "received" lines are reports, a line that is a number
// is a bare cycle's start (steady clock, ns). stderr goes to a file, shown
// when something fails.
class Child {
public:
    Child(std::vector<std::string> args, Arrivals& arrivals) : arrivals_(arrivals)
    {
        char log[] = "/tmp/mqtt_bench-XXXXXX";
        const int err = mkstemp(log);
        log_ = log;
        int in[2];
        int out[2];
        if (err < 0 || pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(err);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        reader_ = std::thread([this, from = out[0]] { Read(from); });
    }
    ~Child()
    {
        if (to_ >= 0) {
            close(to_); // the bare process ends at the end of its input
        }
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                if (i == 10) {
                    kill(pid_, SIGTERM); // korvel-sim hands it on to its program
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        unlink(log_.c_str());
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Asks for count bare cycles; the first one's start once all are done,
    // nullopt when the process is gone.
    std::optional<Clock::time_point> Cycles(std::size_t count)
    {
        const std::string bytes(count, 'c');
        std::unique_lock<std::mutex> lock(mutex_);
        const std::size_t first = starts_.size();
        lock.unlock(); // the reader may need it before a long write is through
        if (to_ < 0 || write(to_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            return std::nullopt;
        }
        lock.lock();
        changed_.wait_for(lock, std::chrono::seconds(30),
                          [&] { return ended_ || starts_.size() >= first + count; });
        if (starts_.size() < first + count) {
            return std::nullopt;
        }
        return starts_[first];
    }
    std::string Log() const
    {
        std::string text;
        if (FILE* f = std::fopen(log_.c_str(), "r")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
                text.append(buf, n);
            }
            std::fclose(f);
        }
        return text;
    }

private:
    void Read(int from)
    {
        FILE* in = fdopen(from, "r");
        char line[512];
        while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
            char* end = nullptr;
            const long long ns = std::strtoll(line, &end, 10);
            if (end != line && *end == '\n') {
                std::lock_guard<std::mutex> lock(mutex_);
                starts_.push_back(Clock::time_point(std::chrono::nanoseconds(ns)));
                changed_.notify_all();
            } else if (std::strstr(line, ") received ") != nullptr) {
                // "12.345678 launcher 0 (001/002) received up: ..."
                const double seconds = std::strtod(line, nullptr);
                arrivals_.Report(Clock::time_point(
                    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))));
            }
        }
        if (in != nullptr) {
            std::fclose(in);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    Arrivals& arrivals_;
    pid_t pid_ = -1;
    int to_ = -1;
    std::string log_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> starts_;
    bool ended_ = false;
};

// What the bridge does for "stop" to a launcher it knows, by hand: open to
// report and close, the driver asked for as the library asks.
void BareCycle(struct usb_device* dev)
{
    usb_dev_handle* handle = usb_open(dev);
    usb_set_configuration(handle, 1);
    char driver[256] = {};
    if (usb_get_driver_np(handle, 1, driver, sizeof driver - 1) == 0 && std::string(driver) != "usbfs") {
        usb_detach_kernel_driver_np(handle, 1);
    }
    usb_claim_interface(handle, 1);
    char a[8] = {'U', 'S', 'B', 'C', 0, 0, 4, 0};
    char b[8] = {'U', 'S', 'B', 'C', 0, 0x40, 2, 0};
    char report[64] = {};
    usb_control_msg(handle, 0x21, 0x09, 0x0002, 1, a, 8, 100);
    usb_control_msg(handle, 0x21, 0x09, 0x0002, 1, b, 8, 100);
    usb_control_msg(handle, 0x21, 0x09, 0x0002, 1, report, 64, 100);
    usb_release_interface(handle, 1);
    usb_close(handle);
}

int BareCycles(const std::string& node)
{
    usb_init();
    usb_find_busses();
    usb_find_devices();
    std::vector<struct usb_device*> devices;
    for (struct usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            const std::string path = std::string("/dev/bus/usb/") + bus->dirname + "/" + dev->filename;
            if (node.empty() ? dev->descriptor.idVendor == 0x1130 && dev->descriptor.idProduct == 0x0202
                             : path == node) {
                devices.push_back(dev);
            }
        }
    }
    if (devices.empty()) {
        std::fprintf(stderr, "mqtt_bench: libusb lists no launcher %s\n", node.c_str());
        return 1;
    }
    char byte;
    for (std::size_t i = 0; read(STDIN_FILENO, &byte, 1) == 1; ++i) {
        const Clock::time_point start = Clock::now();
        BareCycle(devices[i % devices.size()]);
        std::printf(
            "%lld\n",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count()));
        std::fflush(stdout);
    }
    return 0;
}

// This program, by a path that korvel-sim can run too.
std::string SelfPath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "/proc/self/exe";
}

// A broker of its own, korvel-mqtt on it as node "bench" with a client, and
// the bare process, on launchers emulated here or by korvel-sim.
struct BenchBed {
    BenchBed(int launchers, const char* korvelSim)
    {
        broker.Start();
        std::vector<std::string> bridgeArgs = {"--broker",       "127.0.0.1:" + std::to_string(broker.Port()),
                                               "--node",         "bench",
                                               "--no-discovery", "--machine-id",
                                               "bench"};
        if (korvelSim == nullptr) {
            usb.emplace();
            usb->SetLogLimit(64);
            usb->AddLaunchers(launchers);
            usb->SetObserver(
                [this](const std::string& n, const sim::Operation& op) { arrivals.Observe(n, op); });
            bridge.emplace(bridgeArgs);
            bare.emplace(std::vector<std::string>{SelfPath(), "bare-cycles"}, arrivals);
        } else {
            const auto underSim = [&](std::vector<std::string> program) {
                std::vector<std::string> args = {korvelSim, "--launchers", std::to_string(launchers),
                                                 "--timestamps", "--"};
                args.insert(args.end(), program.begin(), program.end());
                return args;
            };
            bridgeArgs.insert(bridgeArgs.begin(), KORVEL_MQTT);
            simBridge.emplace(underSim(bridgeArgs), arrivals);
            bare.emplace(underSim({SelfPath(), "bare-cycles"}), arrivals);
        }
        client.emplace(broker.Port());
        expected = static_cast<std::size_t>(launchers);
    }
    // Online with every launcher listed; the launchers' ids, or none.
    std::vector<std::string> Online()
    {
        if (client->WaitOnline(expected)) {
            return client->Ids();
        }
        std::fprintf(stderr, "bridge did not come online:\n%s",
                     bridge ? bridge->Log().c_str() : simBridge->Log().c_str());
        return {};
    }
    std::string BareLog() const { return bare->Log(); }

    Arrivals arrivals;
    std::optional<sim::VirtualUsb> usb;
    test::Broker broker{"allow_anonymous true\nset_tcp_nodelay true\n"};
    std::optional<test::BridgeProcess> bridge; // in process
    std::optional<Child> simBridge;            // under korvel-sim
    std::optional<Child> bare;
    std::optional<Client> client;
    std::size_t expected = 0;
};

int Latency(int commands, const char* korvelSim)
{
    BenchBed bed(1, korvelSim);
    const std::vector<std::string> ids = bed.Online();
    if (ids.empty()) {
        return 1;
    }
    const std::string id = ids.front();
    Client& client = *bed.client;
    Arrivals& arrivals = bed.arrivals;

    // The bridge, the bare process and the broker's echo take turns, so a
    // machine that slows down meanwhile slows all three alike. Each waits for
    // what ends it (the result, the bare process's answer): korvel-sim's
    // report lines may come later, in order.
    std::vector<double> floorMs;
    std::vector<Clock::time_point> bridgeSent;
    std::vector<Clock::time_point> bareStart;
    for (int i = 0; i < commands + 5; ++i) { // five to warm up
        floorMs.push_back(client.Echo());
        bridgeSent.push_back(Clock::now());
        client.Publish("korvel/bench/" + id + "/set", "stop");
        if (!client.WaitResults(static_cast<std::size_t>(i + 1))) {
            std::fprintf(stderr, "no result for command %d\n", i);
            return 1;
        }
        const std::optional<Clock::time_point> start = bed.bare->Cycles(1);
        if (!start) {
            std::fprintf(stderr, "no bare cycle %d:\n%s", i, bed.BareLog().c_str());
            return 1;
        }
        bareStart.push_back(*start);
    }
    const std::size_t turns = static_cast<std::size_t>(commands) + 5;
    if (!arrivals.WaitFor(2 * turns)) {
        std::fprintf(stderr, "only %zu of %zu reports\n", arrivals.Reports(), 2 * turns);
        return 1;
    }
    const std::vector<Clock::time_point> reports = arrivals.InOrder();
    std::vector<double> bridgeMs;
    std::vector<double> bareMs;
    for (std::size_t i = 5; i < turns; ++i) {
        bridgeMs.push_back(Ms(reports[2 * i] - bridgeSent[i]));
        bareMs.push_back(Ms(reports[2 * i + 1] - bareStart[i]));
    }
    floorMs.erase(floorMs.begin(), floorMs.begin() + 5);
    if (std::getenv("MQTT_BENCH_SAMPLES") != nullptr) { // each turn's figures, for a closer look
        for (std::size_t i = 0; i < bareMs.size(); ++i) {
            std::fprintf(stderr, "%zu floor %.3f bare %.3f bridge %.3f\n", i, floorMs[i], bareMs[i],
                         bridgeMs[i]);
        }
    }
    std::vector<double> bridgeCycles;
    {
        std::lock_guard<std::mutex> lock(arrivals.mutex);
        for (std::size_t i = 5; i < turns && !arrivals.cycles.empty(); ++i) {
            bridgeCycles.push_back(arrivals.cycles.at(2 * i));
        }
    }
    std::printf("broker-floor %.3f %.3f\n", Percentile(floorMs, 0.5), Percentile(floorMs, 0.99));
    std::printf("bare-cycle %.3f %.3f\n", Percentile(bareMs, 0.5), Percentile(bareMs, 0.99));
    std::printf("bridge-publish-to-report %.3f %.3f\n", Percentile(bridgeMs, 0.5),
                Percentile(bridgeMs, 0.99));
    if (korvelSim != nullptr) {
        return 0;
    }
    std::printf("bridge-cycle %.3f %.3f\n", Percentile(bridgeCycles, 0.5), Percentile(bridgeCycles, 0.99));

    std::vector<double> ctlMs;
    for (int i = 0; i < commands; ++i) {
        const std::size_t before = arrivals.Reports();
        const Clock::time_point sent = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            execl(KORVELCTL, KORVELCTL, "stop", id.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const bool arrived = arrivals.WaitFor(before + 1);
        waitpid(pid, nullptr, 0);
        if (!arrived) {
            std::fprintf(stderr, "no report for korvelctl's command %d\n", i);
            return 1;
        }
        ctlMs.push_back(Ms(arrivals.At(before) - sent));
    }
    std::vector<double> ctlCycles;
    {
        std::lock_guard<std::mutex> lock(arrivals.mutex);
        ctlCycles.assign(arrivals.cycles.end() - commands, arrivals.cycles.end());
    }
    std::printf("korvelctl-start-to-report %.3f %.3f\n", Percentile(ctlMs, 0.5), Percentile(ctlMs, 0.99));
    std::printf("korvelctl-cycle %.3f %.3f\n", Percentile(ctlCycles, 0.5), Percentile(ctlCycles, 0.99));
    return 0;
}

// Commands a second to three launchers, published all at once.
std::optional<double> BridgeBurst(BenchBed& bed, const std::vector<std::string>& ids, int commands)
{
    const std::size_t before = bed.arrivals.Reports();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < commands; ++i) {
        bed.client->Publish("korvel/bench/" + ids[static_cast<std::size_t>(i) % ids.size()] + "/set", "stop");
    }
    if (!bed.arrivals.WaitFor(before + static_cast<std::size_t>(commands))) {
        std::fprintf(stderr, "only %zu of %d reports\n", bed.arrivals.Reports() - before, commands);
        return std::nullopt;
    }
    return commands / (Ms(bed.arrivals.At(before + static_cast<std::size_t>(commands) - 1) - start) / 1000);
}

// Bare cycles a second, one after another, round robin to the launchers.
std::optional<double> BareRate(BenchBed& bed, int commands)
{
    const std::size_t base = bed.arrivals.Reports();
    const std::optional<Clock::time_point> warm = bed.bare->Cycles(6);
    const std::optional<Clock::time_point> start = bed.bare->Cycles(static_cast<std::size_t>(commands));
    // korvel-sim's lines may trail the bare process's answers.
    const std::size_t last = base + 6 + static_cast<std::size_t>(commands) - 1;
    if (!warm || !start || !bed.arrivals.WaitFor(last + 1)) {
        std::fprintf(stderr, "bare cycles failed (%zu reports):\n%s", bed.arrivals.Reports(),
                     bed.BareLog().c_str());
        return std::nullopt;
    }
    return commands / (Ms(bed.arrivals.At(last) - *start) / 1000);
}

int Throughput(int commands, const char* korvelSim)
{
    BenchBed bed(3, korvelSim);
    const std::vector<std::string> ids = bed.Online();
    if (ids.empty()) {
        return 1;
    }
    const std::optional<double> bareRate = BareRate(bed, commands);
    if (!bareRate || !BridgeBurst(bed, ids, 6)) { // each worker started and warm
        return 1;
    }
    const std::optional<double> bridgeRate = BridgeBurst(bed, ids, commands);
    if (!bridgeRate) {
        return 1;
    }
    std::printf("bridge-commands-per-s %.0f\n", *bridgeRate);
    std::printf("bare-cycles-per-s %.0f\n", *bareRate);
    return 0;
}

// RATE commands a second for SECONDS; the backlog (sent, not yet answered)
// at the end of each second.
std::vector<std::size_t> Backlogs(Client& client, const std::vector<std::string>& ids, int rate, int seconds,
                                  std::map<std::string, Clock::time_point>* sentAt = nullptr,
                                  const std::function<void(int, long, std::size_t)>& eachSecond = {})
{
    static const char* words[] = {"left", "stop", "up", "stop", "fire"};
    static long request = 0;
    const std::size_t answeredBefore = client.Results();
    const auto start = Clock::now();
    const auto interval = std::chrono::nanoseconds(1000000000LL / rate);
    long sent = 0;
    std::vector<std::size_t> backlogs;
    for (int second = 1; second <= seconds; ++second) {
        for (int i = 0; i < rate; ++i) {
            std::this_thread::sleep_until(start + interval * sent);
            const std::string tag = std::to_string(request++);
            if (sentAt != nullptr) {
                (*sentAt)[tag] = Clock::now();
            }
            client.Publish("korvel/bench/" + ids[static_cast<std::size_t>(sent) % ids.size()] + "/set",
                           std::string("{\"command\":\"") + words[sent % 5] + "\",\"request\":\"" + tag +
                               "\"}");
            ++sent;
        }
        const std::size_t answered = client.Results() - answeredBefore;
        backlogs.push_back(static_cast<std::size_t>(sent) -
                           std::min(answered, static_cast<std::size_t>(sent)));
        if (eachSecond) {
            eachSecond(second, sent, answered);
        }
    }
    return backlogs;
}

// Flat: the backlog ends within a tenth of a second's commands and does not
// grow from the first second to the last.
bool Flat(const std::vector<std::size_t>& backlogs, int rate)
{
    const std::size_t allowed = static_cast<std::size_t>(std::max(rate / 10, 3));
    return backlogs.back() <= allowed || backlogs.back() <= backlogs.front();
}

int Sustain(int seconds, const char* korvelSim)
{
    BenchBed bed(3, korvelSim);
    const std::vector<std::string> ids = bed.Online();
    if (ids.empty()) {
        return 1;
    }
    Client& client = *bed.client;
    const std::optional<double> bareRate = BareRate(bed, 1000);
    const std::optional<double> burst = bareRate ? BridgeBurst(bed, ids, 600) : std::nullopt;
    if (!burst) {
        return 1;
    }
    int low = static_cast<int>(*burst / 10);
    int high = static_cast<int>(*burst * 2);
    while (high - low > std::max(low / 50, 5)) {
        const int rate = (low + high) / 2;
        const std::size_t before = client.Results();
        const bool flat = Flat(Backlogs(client, ids, rate, seconds), rate);
        // Drained before the next try.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (client.Results() < before + static_cast<std::size_t>(rate) * seconds &&
               Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::printf("tried %d/s for %d s: %s\n", rate, seconds, flat ? "flat" : "growing");
        (flat ? low : high) = rate;
    }
    std::printf("bridge-sustained-per-s %d\n", low);
    std::printf("bare-cycles-per-s %.0f\n", *bareRate);
    return 0;
}

int Load(int rate, int seconds)
{
    BenchBed bed(3, nullptr);
    const std::vector<std::string> ids = bed.Online();
    if (ids.empty()) {
        return 1;
    }
    Client& client = *bed.client;
    std::map<std::string, Clock::time_point> sentAt;
    std::printf("second sent answered backlog rss-kib\n");
    const std::vector<std::size_t> backlogs =
        Backlogs(client, ids, rate, seconds, &sentAt, [&](int second, long sent, std::size_t answered) {
            std::printf("%d %ld %zu %zu %ld\n", second, sent, answered,
                        static_cast<std::size_t>(sent) - std::min(answered, static_cast<std::size_t>(sent)),
                        test::ResidentKiB(bed.bridge->Pid()));
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> latency;
    for (const auto& [request, at] : client.Answered()) {
        latency.push_back(Ms(at - sentAt[request]));
    }
    std::printf("result-latency-ms %.3f %.3f\n", Percentile(latency, 0.5), Percentile(latency, 0.99));
    std::printf("max-backlog %zu\n", *std::max_element(backlogs.begin(), backlogs.end()));
    std::printf("answered %zu of %zu\n", client.Results(), sentAt.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // As korvel-sim runs its program, for the bridge and the bare cycles alike.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<std::string> args(argv + 1, argv + argc);
    const char* korvelSim = nullptr;
    if (args.size() >= 2 && args[args.size() - 2] == "--sim") {
        korvelSim = argv[argc - 1];
        args.resize(args.size() - 2);
    }
    const std::string mode = args.empty() ? "" : args[0];
    if (mode == "latency" && args.size() == 2) {
        return Latency(std::atoi(args[1].c_str()), korvelSim);
    }
    if (mode == "throughput" && args.size() == 2) {
        return Throughput(std::atoi(args[1].c_str()), korvelSim);
    }
    if (mode == "sustain" && args.size() == 2) {
        return Sustain(std::atoi(args[1].c_str()), korvelSim);
    }
    if (mode == "load" && args.size() == 3 && korvelSim == nullptr) {
        return Load(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()));
    }
    if (mode == "bare-cycles" && args.size() <= 2 && korvelSim == nullptr) {
        return BareCycles(args.size() == 2 ? args[1] : "");
    }
    std::fprintf(stderr, "usage: mqtt_bench latency COMMANDS | throughput COMMANDS | sustain SECONDS"
                         " [--sim KORVEL_SIM]\n"
                         "       mqtt_bench load RATE SECONDS | bare-cycles [NODE]\n");
    return 2;
}
