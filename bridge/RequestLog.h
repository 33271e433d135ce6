// The request tags seen lately, so a message the network delivers twice
// (a QoS 1 redelivery, a client's retry) is carried out once. A repeat
// comes within a reconnect or two: the last 1024 tags are plenty, and the
// memory stays bounded however long the daemon runs.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

namespace bridge {

class RequestLog {
public:
    explicit RequestLog(std::size_t remembered = 1024) : remembered_(remembered) {}
    // True the first time a tag is seen on a topic; false for a repeat.
    bool FirstTime(const std::string& topic, const std::string& request);

private:
    const std::size_t remembered_;
    std::mutex mutex_;
    std::deque<std::string> order_;
    std::unordered_set<std::string> seen_;
};

} // namespace bridge
