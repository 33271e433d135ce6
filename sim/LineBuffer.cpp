#include "LineBuffer.h"

#include <cstdio>

namespace sim {

LineBuffer::LineBuffer(std::chrono::milliseconds delay)
    : delay_(delay), flusher_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          while (!stop_) {
              wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
              // Let the rest of a burst join the first line.
              wake_.wait_for(lock, delay_, [this] { return stop_; });
              WriteLocked(lock);
          }
      })
{
}

LineBuffer::~LineBuffer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    flusher_.join();
    Flush();
}

void LineBuffer::Add(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool first = pending_.empty();
    pending_ += line;
    pending_ += '\n';
    if (first) {
        wake_.notify_one();
    }
}

void LineBuffer::Flush()
{
    std::unique_lock<std::mutex> lock(mutex_);
    WriteLocked(lock);
}

void LineBuffer::WriteLocked(std::unique_lock<std::mutex>& lock)
{
    std::string out;
    out.swap(pending_);
    // Taken before the lock goes, so that two writers keep the lines' order,
    // and let go before it is taken again: mutex_ then writing_, never the
    // other way round, or a Flush and the flusher each hold what the other waits for.
    std::unique_lock<std::mutex> writing(writing_);
    lock.unlock();
    if (!out.empty()) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    writing.unlock();
    lock.lock();
}

} // namespace sim
