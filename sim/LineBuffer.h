// Lines for stdout gathered and written together: a burst of reports costs
// one write, not one each. Whatever is gathered goes out within a short
// delay, on Flush, and when the buffer ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class LineBuffer {
public:
    explicit LineBuffer(std::chrono::milliseconds delay = std::chrono::milliseconds(10));
    ~LineBuffer();
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    void Add(const std::string& line); // without its newline
    void Flush();

private:
    void WriteLocked(std::unique_lock<std::mutex>& lock);

    const std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::mutex writing_; // one write at a time, in the order lines came
    std::condition_variable wake_;
    std::string pending_;
    bool stop_ = false;
    std::thread flusher_;
};

} // namespace sim
