// korvel-mqtt against korvelctl on the same virtual launchers, with a broker
// of its own on loopback (run under the umockdev preload).
//   mqtt_bench latency COMMANDS
//     publish to the third transfer (the command report), one command at a
//     time, then korvelctl spawned to the same; p50 and p99 in ms of each,
//     and of the command cycle alone (open to report) in each.
//     Beside them the floors: the broker's own (a client's publish coming
//     back to it) and a bare libusb 0.1 cycle (open to report) in this
//     process, on the same launcher.
//   mqtt_bench throughput COMMANDS
//     COMMANDS published at once, round robin to three launchers: commands
//     a second from the first publish to the last report, against bare
//     cycles one after another to the same three.
//   mqtt_bench load RATE SECONDS
//     RATE commands a second, round robin to three launchers: backlog
//     (sent, not yet answered) and the bridge's resident memory each second.
#include "BridgeProcess.h"
#include "Broker.h"
#include "LauncherState.h"
#include "ResidentMemory.h"
#include "VirtualUsb.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <usb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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

// When each launcher's command reports and the opens before them arrived.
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
            } else if (payload == "online") {
                client->online_ = true;
            }
            client->changed_.notify_all();
        });
        mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect(mosq_, "127.0.0.1", port, 30);
        mosquitto_subscribe(mosq_, nullptr, "korvel/bench/+/result", 1);
        mosquitto_subscribe(mosq_, nullptr, "korvel/bench/status", 1);
        mosquitto_subscribe(mosq_, nullptr, kEcho, 1);
        mosquitto_loop_start(mosq_);
    }
    ~Client()
    {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    bool WaitOnline()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return online_; });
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
    std::size_t echoes_ = 0;
    Clock::time_point echoed_;
    std::size_t results_ = 0;
    std::map<std::string, Clock::time_point> answered_;
};

// libusb 0.1's device for a node ("/dev/bus/usb/001/002"), enumerated once.
struct usb_device* DeviceOf(const std::string& node)
{
    static bool found = false;
    if (!found) {
        usb_init();
        usb_find_busses();
        usb_find_devices();
        found = true;
    }
    for (struct usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (node == std::string("/dev/bus/usb/") + bus->dirname + "/" + dev->filename) {
                return dev;
            }
        }
    }
    return nullptr;
}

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

// A broker of its own, korvel-mqtt on it as node "bench", and a client.
struct BenchBed {
    BenchBed()
    {
        broker.Start();
        bridge.emplace(std::vector<std::string>{"--broker", "127.0.0.1:" + std::to_string(broker.Port()),
                                                "--node", "bench", "--no-discovery", "--machine-id",
                                                "bench"});
        client.emplace(broker.Port());
    }
    bool Online()
    {
        if (client->WaitOnline()) {
            return true;
        }
        std::fprintf(stderr, "bridge did not come online:\n%s", bridge->Log().c_str());
        return false;
    }

    test::Broker broker{"allow_anonymous true\nset_tcp_nodelay true\n"};
    std::optional<test::BridgeProcess> bridge;
    std::optional<Client> client;
};

int Latency(int commands)
{
    sim::VirtualUsb usb;
    usb.SetLogLimit(64);
    const std::string node = usb.AddLaunchers(1).front();
    const std::string id = usb.PortPath(node);
    Arrivals arrivals;
    usb.SetObserver([&](const std::string& n, const sim::Operation& op) { arrivals.Observe(n, op); });
    BenchBed bed;
    if (!bed.Online()) {
        return 1;
    }
    Client& client = *bed.client;

    std::vector<double> bridgeMs;
    for (int i = 0; i < commands + 5; ++i) { // five to warm up
        const std::size_t before = arrivals.Reports();
        const Clock::time_point sent = Clock::now();
        client.Publish("korvel/bench/" + id + "/set", "stop");
        if (!arrivals.WaitFor(before + 1)) {
            std::fprintf(stderr, "no report for command %d\n", i);
            return 1;
        }
        if (i >= 5) {
            std::lock_guard<std::mutex> lock(arrivals.mutex);
            bridgeMs.push_back(Ms(arrivals.reports[before] - sent));
        }
        while (client.Results() < static_cast<std::size_t>(i + 1)) {
            std::this_thread::sleep_for(
                std::chrono::microseconds(200)); // the result, before the next command
        }
    }
    std::vector<double> bridgeCycles;
    {
        std::lock_guard<std::mutex> lock(arrivals.mutex);
        bridgeCycles.assign(arrivals.cycles.end() - commands, arrivals.cycles.end());
    }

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
        {
            std::lock_guard<std::mutex> lock(arrivals.mutex);
            ctlMs.push_back(Ms(arrivals.reports[before] - sent));
        }
    }
    std::vector<double> ctlCycles;
    {
        std::lock_guard<std::mutex> lock(arrivals.mutex);
        ctlCycles.assign(arrivals.cycles.end() - commands, arrivals.cycles.end());
    }
    std::vector<double> floorMs;
    std::vector<double> bareMs;
    struct usb_device* dev = DeviceOf(node);
    for (int i = 0; i < commands + 5 && dev != nullptr; ++i) {
        const double echo = client.Echo();
        const std::size_t before = arrivals.Reports();
        const Clock::time_point start = Clock::now();
        BareCycle(dev);
        if (!arrivals.WaitFor(before + 1)) {
            std::fprintf(stderr, "no report for bare cycle %d\n", i);
            return 1;
        }
        if (i >= 5) {
            std::lock_guard<std::mutex> lock(arrivals.mutex);
            floorMs.push_back(echo);
            bareMs.push_back(Ms(arrivals.reports[before] - start));
        }
    }
    std::printf("broker-floor %.3f %.3f\n", Percentile(floorMs, 0.5), Percentile(floorMs, 0.99));
    std::printf("bare-cycle %.3f %.3f\n", Percentile(bareMs, 0.5), Percentile(bareMs, 0.99));
    std::printf("bridge-publish-to-report %.3f %.3f\n", Percentile(bridgeMs, 0.5),
                Percentile(bridgeMs, 0.99));
    std::printf("bridge-cycle %.3f %.3f\n", Percentile(bridgeCycles, 0.5), Percentile(bridgeCycles, 0.99));
    std::printf("korvelctl-start-to-report %.3f %.3f\n", Percentile(ctlMs, 0.5), Percentile(ctlMs, 0.99));
    std::printf("korvelctl-cycle %.3f %.3f\n", Percentile(ctlCycles, 0.5), Percentile(ctlCycles, 0.99));
    return 0;
}

int Throughput(int commands)
{
    sim::VirtualUsb usb;
    usb.SetLogLimit(64);
    const std::vector<std::string> nodes = usb.AddLaunchers(3);
    std::vector<std::string> ids;
    for (const std::string& node : nodes) {
        ids.push_back(usb.PortPath(node));
    }
    Arrivals arrivals;
    usb.SetObserver([&](const std::string& n, const sim::Operation& op) { arrivals.Observe(n, op); });

    // Bare: the same commands, one cycle after another, round robin.
    std::vector<struct usb_device*> devices;
    for (const std::string& node : nodes) {
        devices.push_back(DeviceOf(node));
        if (devices.back() == nullptr) {
            std::fprintf(stderr, "libusb does not list %s\n", node.c_str());
            return 1;
        }
    }
    const Clock::time_point bareStart = Clock::now();
    for (int i = 0; i < commands; ++i) {
        BareCycle(devices[static_cast<std::size_t>(i) % devices.size()]);
    }
    const double bareRate = commands / (Ms(Clock::now() - bareStart) / 1000);

    BenchBed bed;
    if (!bed.Online()) {
        return 1;
    }
    Client& client = *bed.client;
    for (int i = 0; i < 6; ++i) { // each worker started and warm
        client.Publish("korvel/bench/" + ids[static_cast<std::size_t>(i) % ids.size()] + "/set", "stop");
    }
    while (client.Results() < 6) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::size_t before = arrivals.Reports();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < commands; ++i) {
        client.Publish("korvel/bench/" + ids[static_cast<std::size_t>(i) % ids.size()] + "/set", "stop");
    }
    if (!arrivals.WaitFor(before + static_cast<std::size_t>(commands))) {
        std::fprintf(stderr, "only %zu of %d reports\n", arrivals.Reports() - before, commands);
        return 1;
    }
    Clock::time_point last;
    {
        std::lock_guard<std::mutex> lock(arrivals.mutex);
        last = arrivals.reports[before + static_cast<std::size_t>(commands) - 1];
    }
    const double bridgeRate = commands / (Ms(last - start) / 1000);
    std::printf("bridge-commands-per-s %.0f\n", bridgeRate);
    std::printf("bare-cycles-per-s %.0f\n", bareRate);
    return 0;
}

int Load(int rate, int seconds)
{
    sim::VirtualUsb usb;
    usb.SetLogLimit(64);
    std::vector<std::string> ids;
    for (const std::string& node : usb.AddLaunchers(3)) {
        ids.push_back(usb.PortPath(node));
    }
    BenchBed bed;
    if (!bed.Online()) {
        return 1;
    }
    Client& client = *bed.client;
    const char* words[] = {"left", "stop", "up", "stop", "fire"};
    std::map<std::string, Clock::time_point> sentAt;
    const auto start = Clock::now();
    const auto interval = std::chrono::microseconds(1000000 / rate);
    long sent = 0;
    std::size_t maxBacklog = 0;
    std::printf("second sent answered backlog rss-kib\n");
    for (int second = 1; second <= seconds; ++second) {
        for (int i = 0; i < rate; ++i) {
            std::this_thread::sleep_until(start + interval * sent);
            const std::string request = std::to_string(sent);
            sentAt[request] = Clock::now();
            client.Publish("korvel/bench/" + ids[static_cast<std::size_t>(sent) % ids.size()] + "/set",
                           std::string("{\"command\":\"") + words[sent % 5] + "\",\"request\":\"" + request +
                               "\"}");
            ++sent;
        }
        const std::size_t answered = client.Results();
        const std::size_t backlog = static_cast<std::size_t>(sent) - answered;
        maxBacklog = std::max(maxBacklog, backlog);
        std::printf("%d %ld %zu %zu %ld\n", second, sent, answered, backlog,
                    test::ResidentKiB(bed.bridge->Pid()));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> latency;
    for (const auto& [request, at] : client.Answered()) {
        latency.push_back(Ms(at - sentAt[request]));
    }
    std::printf("result-latency-ms %.3f %.3f\n", Percentile(latency, 0.5), Percentile(latency, 0.99));
    std::printf("max-backlog %zu\n", maxBacklog);
    std::printf("answered %zu of %ld\n", client.Results(), sent);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // As korvel-sim runs its program, for the bridge and the bare cycles alike.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "latency" && argc == 3) {
        return Latency(std::atoi(argv[2]));
    }
    if (mode == "throughput" && argc == 3) {
        return Throughput(std::atoi(argv[2]));
    }
    if (mode == "load" && argc == 4) {
        return Load(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    std::fprintf(stderr, "usage: mqtt_bench latency COMMANDS | throughput COMMANDS | load RATE SECONDS\n");
    return 2;
}
