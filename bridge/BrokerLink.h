// The connection to the broker, on a network thread of its own: the last
// will set before connecting, reconnects with a capped backoff, a broker
// that stops answering noticed within one and a half keep-alives, and the
// node claimed for this machine before anything is published. MQTT 5, so
// that a retained message shows its flag however it arrives. The handlers
// run on that thread and must not block on a launcher.
#pragma once

#include "ConnectionProblem.h"
#include "NodeOwner.h"
#include "Options.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace bridge {

class BrokerLink {
public:
    struct Handlers {
        std::function<void()> connected; // after the broker accepted us and the node is ours
        std::function<void()> lost;      // a connection we had is gone
        std::function<void(const std::string& topic, const std::string& payload, bool retained)> message;
        // The node is not ours to run: another machine has it online, or a
        // newer bridge of this machine has taken it over. Nothing more is tried.
        std::function<void(int status, const std::string& why)> mustEnd;
    };

    static constexpr int kMaxReconnectSeconds = 5;
    // Exit statuses for mustEnd.
    static constexpr int kNodeTaken = 2;
    static constexpr int kReplaced = 3;

    BrokerLink(const Options& options, std::string password, Handlers handlers);
    ~BrokerLink();
    BrokerLink(const BrokerLink&) = delete;
    BrokerLink& operator=(const BrokerLink&) = delete;

    // Sets up TLS, credentials and the will, and starts connecting; false
    // with a reason when it cannot even begin.
    bool Start(std::string* error);
    // Any thread. QoS 1: the broker keeps it for subscribers who come back.
    // The node's status goes with this machine's id and host name.
    void Publish(const std::string& topic, const std::string& payload, bool retained);
    // Retained messages keep their flag, our own publishes do not come back.
    void Subscribe(const std::string& filter);
    // Publishes the clean shutdown's last word (unless the node is not
    // ours), waits (briefly) for the broker to take it, and disconnects
    // without the will.
    void Finish(const std::string& topic, const std::string& payload);

private:
    enum class Claim { None, Checking, Owned, Given };

    void NetworkLoop();
    bool StillOurs();     // false: the node went to another run or machine meanwhile
    bool RunConnection(); // one try and, when it got in, its connection; false: stop trying
    bool KeepAlive();     // false: the broker stopped answering
    void ReportFailure(const TryFacts& facts);
    void ReportLine(const std::string& line); // at most once a minute the same
    bool Finishing();
    mosquitto_property* OwnerProperties() const;
    void EndFor(int status, const std::string& why);
    void Heard();

    static void OnConnect(mosquitto*, void* self, int code, int flags, const mosquitto_property* props);
    static void OnDisconnect(mosquitto*, void* self, int code, const mosquitto_property* props);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mosquitto_property* props);
    static void OnPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property* props);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                            const mosquitto_property* props);
    static void OnUnsubscribe(mosquitto*, void* self, int mid, const mosquitto_property* props);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    Options options_;
    std::string password_;
    Handlers handlers_;
    std::string status_;   // our status topic
    std::string instance_; // this run of the bridge: its start, then its process id
    std::string clientId_;
    mosquitto* mosq_ = nullptr;
    std::thread network_;

    // Only the network thread touches these.
    bool accepted_ = false;
    int refusedCode_ = 0;
    Claim claim_ = Claim::None;
    int claimMid_ = 0;
    int disconnectReason_ = 0;                    // the broker's, when it said one
    NodeOwner owner_;                             // what the node's retained status said
    bool ownedOnce_ = false;                      // we had the node: a reconnect looks before it knocks
    std::chrono::steady_clock::time_point heard_; // the broker's last word
    int probeMid_ = 0;                            // 0: no probe unanswered
    std::chrono::steady_clock::time_point probeSent_;
    long verify_ = 0;
    std::string tlsError_;
    std::string lastSaid_;
    std::chrono::steady_clock::time_point lastSaidAt_;

    std::mutex mutex_;
    std::condition_variable published_;
    std::deque<int> acknowledged_; // the latest acknowledged ids, oldest first
    bool connected_ = false;       // accepted and the node ours
    bool given_ = false;           // mustEnd came: the node is not ours
    bool finishing_ = false;
    std::condition_variable finished_;
};

} // namespace bridge
