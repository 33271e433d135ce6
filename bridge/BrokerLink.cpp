#include "BrokerLink.h"

#include "Log.h"
#include "Topics.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace bridge {

namespace {

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
    ~LibraryInit() { mosquitto_lib_cleanup(); }
};

std::string ConnackText(int code)
{
    switch (code) {
    case 1:
        return "protocol version not accepted";
    case 2:
        return "client id rejected";
    case 3:
        return "broker unavailable";
    case 4:
        return "bad user name or password";
    case 5:
        return "not authorised";
    default:
        return mosquitto_connack_string(code);
    }
}

} // namespace

BrokerLink::BrokerLink(const Options& options, std::string password, Handlers handlers)
    : options_(options), password_(std::move(password)), handlers_(std::move(handlers))
{
    static LibraryInit init;
    // A clean session: commands sent while we were away are not carried out
    // later, when nobody expects them any more.
    mosq_ = mosquitto_new(("korvel-mqtt-" + options_.node).c_str(), true, this);
}

BrokerLink::~BrokerLink()
{
    if (mosq_ == nullptr) {
        return;
    }
    StopConnecting();
    if (looping_) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
    }
    mosquitto_destroy(mosq_);
}

void BrokerLink::StopConnecting()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
    }
    finished_.notify_all();
    if (connector_.joinable()) {
        connector_.join();
    }
}

// libmosquitto's network thread reconnects a connection it once had (or
// tried to have); a first try that fails at once (refused, no such host)
// it leaves alone. Until one gets under way, try here.
void BrokerLink::ConnectUntilUnderWay()
{
    int delay = 1;
    for (;;) {
        int rc = mosquitto_connect_async(mosq_, options_.host.c_str(), options_.BrokerPort(), 30);
        std::unique_lock<std::mutex> lock(mutex_);
        if (finishing_) {
            return;
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_loop_start(mosq_);
            looping_ = rc == MOSQ_ERR_SUCCESS;
            if (!looping_) {
                Log(std::string("cannot start the network thread: ") + mosquitto_strerror(rc));
            }
            return;
        }
        Log(std::string("broker not reached (") +
            (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)) + "), trying again in " +
            std::to_string(delay) + " s");
        if (finished_.wait_for(lock, std::chrono::seconds(delay), [this] { return finishing_; })) {
            return;
        }
        delay = std::min(delay * 2, kMaxReconnectSeconds);
    }
}

bool BrokerLink::Start(std::string* error)
{
    if (mosq_ == nullptr) {
        *error = "cannot create an MQTT client";
        return false;
    }
    mosquitto_connect_callback_set(mosq_, OnConnect);
    mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
    mosquitto_message_callback_set(mosq_, OnMessage);
    mosquitto_publish_callback_set(mosq_, OnPublish);
    mosquitto_reconnect_delay_set(mosq_, 1, kMaxReconnectSeconds, true);
    // Small packets, each one a command or its result: send them at once.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);

    int rc = MOSQ_ERR_SUCCESS;
    if (!options_.username.empty()) {
        rc = mosquitto_username_pw_set(mosq_, options_.username.c_str(),
                                       options_.passwordFile.empty() ? nullptr : password_.c_str());
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = std::string("user name not accepted: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    if (!options_.cafile.empty()) {
        rc = mosquitto_tls_set(mosq_, options_.cafile.c_str(), nullptr,
                               options_.cert.empty() ? nullptr : options_.cert.c_str(),
                               options_.key.empty() ? nullptr : options_.key.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = std::string("TLS set-up failed: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    const std::string will = Topics(options_.prefix, options_.node).Status();
    rc = mosquitto_will_set(mosq_, will.c_str(), 7, "offline", 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = std::string("last will not accepted: ") + mosquitto_strerror(rc);
        return false;
    }

    Log("connecting to " + options_.host + ":" + std::to_string(options_.BrokerPort()) + " as node " +
        options_.node);
    connector_ = std::thread([this] { ConnectUntilUnderWay(); });
    return true;
}

void BrokerLink::Publish(const std::string& topic, const std::string& payload, bool retained)
{
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                      retained);
}

void BrokerLink::Subscribe(const std::string& filter)
{
    mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1);
}

void BrokerLink::Finish(const std::string& topic, const std::string& payload)
{
    StopConnecting();
    if (!looping_) {
        return;
    }
    int mid = 0;
    bool connected;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected = connected_;
    }
    if (connected && mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                       payload.data(), 1, true) == MOSQ_ERR_SUCCESS) {
        std::unique_lock<std::mutex> lock(mutex_);
        published_.wait_for(lock, std::chrono::seconds(2), [&] {
            return std::find(acknowledged_.begin(), acknowledged_.end(), mid) != acknowledged_.end();
        });
    }
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    looping_ = false;
}

void BrokerLink::OnConnect(mosquitto*, void* self, int code)
{
    auto* link = static_cast<BrokerLink*>(self);
    if (code != 0) {
        Log("broker refused the connection: " + ConnackText(code) +
            (code == 4 || code == 5 ? " (check --username and --password-file)" : "") + "; trying again");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(link->mutex_);
        link->connected_ = true;
    }
    Log("connected to " + link->options_.host + ":" + std::to_string(link->options_.BrokerPort()));
    link->handlers_.connected();
}

void BrokerLink::OnDisconnect(mosquitto*, void* self, int code)
{
    auto* link = static_cast<BrokerLink*>(self);
    bool had;
    {
        std::lock_guard<std::mutex> lock(link->mutex_);
        had = link->connected_;
        link->connected_ = false;
    }
    if (code == 0) {
        return; // our own disconnect
    }
    if (had) {
        Log("connection to the broker lost, reconnecting");
        link->handlers_.lost();
    }
}

void BrokerLink::OnMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* link = static_cast<BrokerLink*>(self);
    std::string payload;
    if (message->payloadlen > 0) {
        payload.assign(static_cast<const char*>(message->payload),
                       static_cast<std::size_t>(message->payloadlen));
    }
    link->handlers_.message(message->topic, payload, message->retain);
}

void BrokerLink::OnPublish(mosquitto*, void* self, int mid)
{
    auto* link = static_cast<BrokerLink*>(self);
    std::lock_guard<std::mutex> lock(link->mutex_);
    // The oldest go, not the smallest: message ids wrap at 65535.
    link->acknowledged_.push_back(mid);
    if (link->acknowledged_.size() > 64) {
        link->acknowledged_.pop_front();
    }
    link->published_.notify_all();
}

} // namespace bridge
