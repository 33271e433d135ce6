// A client on the test's broker: what a script or a dashboard would do.
// Keeps every message it gets, retained ones marked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

namespace test {

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class MqttProbe {
public:
    // Connects and subscribes; throws when the broker does not let it in.
    MqttProbe(int port, const std::vector<std::string>& filters, const std::string& username = "",
              const std::string& password = "");
    ~MqttProbe();
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;

    void Publish(const std::string& topic, const std::string& payload, bool retained = false);
    // Returns once the broker has taken it (QoS 1's acknowledgement); the
    // broker acknowledges a publish the ACL drops just the same.
    void PublishAndWait(const std::string& topic, const std::string& payload);
    std::vector<Received> Messages(const std::string& topic) const;
    // The first message that satisfies match, waiting up to timeout;
    // an empty topic when none came.
    Received WaitFor(const std::function<bool(const Received&)>& match,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15));
    Received WaitFor(const std::string& topic, const std::string& payload,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Waits until count messages on topic have come.
    std::vector<Received> WaitForCount(const std::string& topic, std::size_t count,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(15));

private:
    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> messages_;
    int connack_ = -1;
    int subscribed_ = 0;
    std::vector<int> acknowledged_;
};

} // namespace test
