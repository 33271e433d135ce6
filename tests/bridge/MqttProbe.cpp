/*
 * Connects to a broker on this machine as an MQTT client and keeps every message it gets, so that
 * a test can look back at them or wait for one. The library's network thread runs the callbacks,
 * which store what came under mutex_ and wake changed_; the waiting methods sleep on changed_ and
 * check the stored state again. The constructor returns after the broker has accepted the
 * connection and confirmed the subscriptions, or after the time for the confirmations has run out.
 */
#include "MqttProbe.h"

#include <mosquitto.h>

#include <algorithm>
#include <stdexcept>

namespace test {

MqttProbe::MqttProbe(int port, const std::vector<std::string>& filters, const std::string& username,
                     const std::string& password)
{
    mosquitto_lib_init();
    // No client id is given, so several probes can be connected side by side. The object's address
    // goes to each callback as self, so the probe must stay where it is in memory.
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!username.empty()) {
        mosquitto_username_pw_set(mosq_, username.c_str(), password.c_str());
    }
    // The callbacks are set before connecting, so the first answer cannot be missed. They are C
    // function pointers and cannot capture, which is why the probe comes in through self.
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int code) {
        auto* probe = static_cast<MqttProbe*>(self);
        std::lock_guard<std::mutex> lock(probe->mutex_);
        probe->connack_ = code;
        probe->changed_.notify_all();
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
        auto* probe = static_cast<MqttProbe*>(self);
        std::lock_guard<std::mutex> lock(probe->mutex_);
        ++probe->subscribed_;
        probe->changed_.notify_all();
    });
    // For the quality of service 1 used here this runs when the broker has acknowledged the
    // message, not when it was sent.
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int mid) {
        auto* probe = static_cast<MqttProbe*>(self);
        std::lock_guard<std::mutex> lock(probe->mutex_);
        probe->acknowledged_.push_back(mid);
        probe->changed_.notify_all();
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
        auto* probe = static_cast<MqttProbe*>(self);
        // The library frees the message after the callback, so topic and payload are copied. An
        // empty payload keeps the empty string and its pointer is not touched.
        Received received{m->topic, std::string(), m->retain};
        if (m->payloadlen > 0) {
            received.payload.assign(static_cast<const char*>(m->payload),
                                    static_cast<std::size_t>(m->payloadlen));
        }
        std::lock_guard<std::mutex> lock(probe->mutex_);
        probe->messages_.push_back(std::move(received));
        probe->changed_.notify_all();
    });
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("probe: broker not reached");
    }
    mosquitto_loop_start(mosq_);
    std::unique_lock<std::mutex> lock(mutex_);
    // 0 means accepted. After a timeout connack_ is still negative, so no answer takes the same
    // way out as a refusal.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return connack_ >= 0; });
    if (connack_ != 0) {
        // The network thread may be waiting for this mutex in a callback, and stopping the loop
        // waits for that thread. The clean-up is done here because a constructor that throws gets
        // no destructor call.
        lock.unlock();
        // Never a forced stop: a network thread cancelled inside close()
        // leaves its socket number to be closed again by mosquitto_destroy,
        // by then someone else's descriptor (the emulation's, say).
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
        throw std::runtime_error("probe: broker refused the connection");
    }
    lock.unlock();
    for (const std::string& filter : filters) {
        mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1);
    }
    // Confirmations that came while the lock was free are already counted, and the condition is
    // checked before sleeping.
    lock.lock();
    changed_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return subscribed_ >= static_cast<int>(filters.size()); });
}

MqttProbe::~MqttProbe()
{
    // The order matters: the disconnect lets the network thread finish, the stop waits for it, and
    // only then may the client be freed.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void MqttProbe::Publish(const std::string& topic, const std::string& payload, bool retained)
{
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                      retained);
}

void MqttProbe::PublishAndWait(const std::string& topic, const std::string& payload)
{
    int mid = 0;
    std::unique_lock<std::mutex> lock(mutex_); // before the acknowledgement can come
    mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
    // Holding the lock since before the publish keeps the callback out until mid is set and this
    // wait lets go. A timeout is not reported.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
        return std::find(acknowledged_.begin(), acknowledged_.end(), mid) != acknowledged_.end();
    });
}

std::vector<Received> MqttProbe::Messages(const std::string& topic) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Received> found;
    for (const Received& r : messages_) {
        if (r.topic == topic) {
            found.push_back(r);
        }
    }
    return found;
}

// Searches from the oldest message on, so one that came before the call counts too, and the same
// call repeated finds the same message. The match runs under the lock and must not call the probe.
Received MqttProbe::WaitFor(const std::function<bool(const Received&)>& match,
                            std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Received found;
    changed_.wait_for(lock, timeout, [&] {
        for (const Received& r : messages_) {
            if (match(r)) {
                found = r;
                return true;
            }
        }
        return false;
    });
    return found;
}

Received MqttProbe::WaitFor(const std::string& topic, const std::string& payload,
                            std::chrono::milliseconds timeout)
{
    return WaitFor([&](const Received& r) { return r.topic == topic && r.payload == payload; }, timeout);
}

std::vector<Received> MqttProbe::WaitForCount(const std::string& topic, std::size_t count,
                                              std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
        std::size_t n = 0;
        for (const Received& r : messages_) {
            n += r.topic == topic ? 1 : 0;
        }
        return n >= count;
    });
    // Messages takes the same mutex, which cannot be locked twice by one thread. The list may hold
    // more than count, or fewer after a timeout.
    lock.unlock();
    return Messages(topic);
}

} // namespace test
