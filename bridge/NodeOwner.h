// Whose a node is, from its retained status: the word and, in MQTT 5 user
// properties, the machine, host and run of the bridge that said it.
#pragma once

#include "Options.h"

#include <optional>
#include <string>

typedef struct mqtt5__property mosquitto_property;

namespace bridge {

struct NodeOwner {
    std::string status; // "online", "offline", or empty: none retained
    std::string machine;
    std::string host;
    std::string instance; // when that run started, then its process: later runs compare greater
};

NodeOwner OwnerFrom(const std::string& payload, const mosquitto_property* props);

// Another machine's node while it is online stays its own. On this machine
// the latest run wins, whatever the status says (a will included): an
// earlier one that finds a later one's word there has been replaced.
// Empty when the node is ours to run; else why not, with the exit status.
struct GiveUp {
    int status;
    std::string why;
};
std::optional<GiveUp> Verdict(const NodeOwner& seen, const Options& options, const std::string& instance);

// The node's retained status, read on a connection of its own (its own
// client id, no will), so that reading it never ends the connection of
// another run of this machine. Empty when the broker could not be asked.
std::optional<NodeOwner> PeekOwner(const Options& options, const std::string& password,
                                   const std::string& clientId, const std::string& statusTopic);

} // namespace bridge
