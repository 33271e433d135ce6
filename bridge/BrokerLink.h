// The connection to the broker, on libmosquitto's own network thread:
// the last will set before connecting, reconnects with a capped backoff.
// The handlers run on that thread and must not block on a launcher.
#pragma once

#include "Options.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace bridge {

class BrokerLink {
public:
    struct Handlers {
        std::function<void()> connected; // after the broker accepted us
        std::function<void()> lost;      // a connection we had is gone
        std::function<void(const std::string& topic, const std::string& payload, bool retained)> message;
    };

    static constexpr int kMaxReconnectSeconds = 5;

    BrokerLink(const Options& options, std::string password, Handlers handlers);
    ~BrokerLink();
    BrokerLink(const BrokerLink&) = delete;
    BrokerLink& operator=(const BrokerLink&) = delete;

    // Sets up TLS, credentials and the will, and starts connecting; false
    // with a reason when it cannot even begin.
    bool Start(std::string* error);
    // Any thread. QoS 1: the broker keeps it for subscribers who come back.
    void Publish(const std::string& topic, const std::string& payload, bool retained);
    void Subscribe(const std::string& filter);
    // Publishes the clean shutdown's last word, waits (briefly) for the broker
    // to take it, and disconnects without the will.
    void Finish(const std::string& topic, const std::string& payload);

private:
    void ConnectUntilUnderWay();
    void StopConnecting();

    static void OnConnect(mosquitto*, void* self, int code);
    static void OnDisconnect(mosquitto*, void* self, int code);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublish(mosquitto*, void* self, int mid);

    Options options_;
    std::string password_;
    Handlers handlers_;
    mosquitto* mosq_ = nullptr;
    std::thread connector_;
    bool looping_ = false; // the network thread runs (set by the connector, read after it ended)

    std::mutex mutex_;
    std::condition_variable published_;
    std::deque<int> acknowledged_; // the latest acknowledged ids, oldest first
    bool connected_ = false;
    bool finishing_ = false;
    std::condition_variable finished_;
};

} // namespace bridge
