/*
 * Gets the launcher id back out of a set topic by cutting off the node's base and the tail.
 */
#include "Topics.h"

namespace bridge {

std::optional<std::string> Topics::SetTarget(const std::string& topic) const
{
    const std::string head = base_ + "/";
    const std::string tail = "/set";
    // The length test refuses an empty id, and PREFIX/NODE/set, where head and tail would share a
    // slash.
    if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0) {
        return std::nullopt;
    }
    std::string id = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    if (id.find('/') != std::string::npos) {
        return std::nullopt;
    }
    return id;
}

} // namespace bridge
