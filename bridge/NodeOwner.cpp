/*
 * Finds out who runs a node from its retained status and decides whether this run may have it.
 * PeekOwner asks the broker over a short connection whose callbacks fill one Peek; OwnerFrom turns
 * a message into a NodeOwner, and Verdict weighs that against this machine and run. The callbacks
 * run inside mosquitto_loop on the calling thread, so Peek needs no lock.
 */
#include "NodeOwner.h"

#include "BrokerLink.h"
#include "ClientSetup.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>
#include <cstdlib>

namespace bridge {

namespace {

// Returns the first non-empty value under the wanted name, since MQTT 5 lets a name occur more
// than once; no match gives an empty string.
std::string UserProperty(const mosquitto_property* props, const std::string& wanted)
{
    bool skipFirst = false;
    // The first read starts at the list's head; later ones start at the property just read and
    // must skip it, or the loop would find it for ever.
    for (const mosquitto_property* p = props;; skipFirst = true) {
        char* name = nullptr;
        char* value = nullptr;
        p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, skipFirst);
        if (p == nullptr) {
            return "";
        }
        std::string found = name == wanted ? value : "";
        std::free(name);
        std::free(value);
        if (!found.empty()) {
            return found;
        }
    }
}

struct Peek {
    std::string topic;
    int fence = 0;
    bool refused = false;
    bool done = false;
    NodeOwner seen;
};

} // namespace

NodeOwner OwnerFrom(const std::string& payload, const mosquitto_property* props)
{
    return {payload, UserProperty(props, "machine"), UserProperty(props, "host"),
            UserProperty(props, "instance")};
}

std::optional<GiveUp> Verdict(const NodeOwner& seen, const Options& options, const std::string& instance)
{
    // An empty machine never matches, not even an empty machineId, so a status without properties
    // counts as someone else's.
    const bool ours = !seen.machine.empty() && seen.machine == options.machineId;
    if (!ours && seen.status == "online") {
        const std::string where = seen.host.empty() ? "another machine" : "host " + seen.host;
        return GiveUp{BrokerLink::kNodeTaken,
                      "node " + options.node + " is online from " + where +
                          ": not taking it over; give this machine a node name of its "
                          "own (--node)"};
    }
    // Text order is run order only at equal length: as text, "9" is greater than "10". An equal
    // instance is this run's own word and ends nothing.
    if (ours && seen.instance.size() == instance.size() && seen.instance > instance) {
        return GiveUp{BrokerLink::kReplaced,
                      "node " + options.node +
                          " is run by a newer korvel-mqtt on this machine now: this one ends"};
    }
    return std::nullopt;
}

std::optional<NodeOwner> PeekOwner(const Options& options, const std::string& password,
                                   const std::string& clientId, const std::string& statusTopic)
{
    Peek peek;
    peek.topic = statusTopic;
    mosquitto* mosq = mosquitto_new(clientId.c_str(), true, &peek);
    std::string error;
    if (mosq == nullptr || !SetUpClient(mosq, options, password, &error)) {
        mosquitto_destroy(mosq);
        return std::nullopt;
    }
    mosquitto_connect_v5_callback_set(mosq,
                                      [](mosquitto* m, void* self, int code, int, const mosquitto_property*) {
                                          auto* p = static_cast<Peek*>(self);
                                          // A refusal ends the wait at once instead of at the
                                          // deadline.
                                          if (code != 0) {
                                              p->refused = true;
                                              return;
                                          }
                                          // The unsubscribe's answer comes after any retained status.
                                          mosquitto_subscribe_v5(m, nullptr, p->topic.c_str(), 0, 0, nullptr);
                                          mosquitto_unsubscribe_v5(m, &p->fence, p->topic.c_str(), nullptr);
                                      });
    mosquitto_message_v5_callback_set(
        mosq, [](mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property* props) {
            auto* p = static_cast<Peek*>(self);
            std::string payload;
            if (message->payloadlen > 0) {
                payload.assign(static_cast<const char*>(message->payload),
                               static_cast<std::size_t>(message->payloadlen));
            }
            // A later status overwrites an earlier one, so news that arrives before the
            // unsubscribe takes effect wins over the retained word.
            p->seen = OwnerFrom(payload, props);
        });
    mosquitto_unsubscribe_v5_callback_set(mosq,
                                          [](mosquitto*, void* self, int mid, const mosquitto_property*) {
                                              auto* p = static_cast<Peek*>(self);
                                              p->done = p->done || mid == p->fence;
                                          });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.keepaliveSeconds);
    int rc =
        mosquitto_connect_async(mosq, options.host.c_str(), options.BrokerPort(), options.keepaliveSeconds);
    while (rc == MOSQ_ERR_SUCCESS && !peek.done && !peek.refused &&
           std::chrono::steady_clock::now() < deadline) {
        rc = mosquitto_loop(mosq, 100, 1);
    }
    if (peek.done) {
        mosquitto_disconnect(mosq);
        // Ten rounds of at most 100 ms, about a second, let the disconnect go out before the
        // client is destroyed.
        for (int i = 0; i < 10 && mosquitto_loop(mosq, 100, 1) == MOSQ_ERR_SUCCESS; ++i) {
        }
    }
    mosquitto_destroy(mosq);
    // Without done, an empty seen would not tell a topic with nothing retained from a broker that
    // never answered.
    if (!peek.done) {
        return std::nullopt;
    }
    return peek.seen;
}

} // namespace bridge
