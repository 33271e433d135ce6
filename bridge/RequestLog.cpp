/*
 * Tells new request tags from repeats with a set, and a queue that drops the oldest.
 */
#include "RequestLog.h"

namespace bridge {

bool RequestLog::FirstTime(const std::string& topic, const std::string& request)
{
    std::string key = topic;
    // The NUL keeps the pairs "a", "bc" and "ab", "c" apart.
    key += '\0';
    key += request;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!seen_.insert(key).second) {
        return false;
    }
    order_.push_back(std::move(key));
    if (order_.size() > remembered_) {
        seen_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

} // namespace bridge
