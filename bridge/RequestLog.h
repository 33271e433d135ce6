// The request tags seen lately, so a message the network delivers twice
// (a QoS 1 redelivery, a client's retry) is carried out once.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

namespace bridge {

class RequestLog {
public:
    explicit RequestLog(std::size_t remembered = 4096) : remembered_(remembered) {}
    // True the first time a tag is seen on a topic; false for a repeat.
    bool FirstTime(const std::string& topic, const std::string& request);

private:
    const std::size_t remembered_;
    std::mutex mutex_;
    std::deque<std::string> order_;
    std::unordered_set<std::string> seen_;
};

} // namespace bridge
