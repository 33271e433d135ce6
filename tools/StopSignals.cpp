#include "StopSignals.h"

#include <cerrno>
#include <csignal>
#include <ctime>

namespace korvel::tools {

namespace {

sigset_t StopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        sigaddset(&set, signal);
    }
    return set;
}

} // namespace

SignalWait::SignalWait()
{
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool SignalWait::Until(Clock::time_point deadline)
{
    const sigset_t set = StopSignalSet();
    while (signal_ == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        const long long ns = left.count() > 0 ? left.count() : 0;
        const timespec wait{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
        const int got = sigtimedwait(&set, nullptr, &wait);
        if (got > 0) {
            signal_ = got;
        } else if (ns == 0 || (errno != EINTR && errno != EAGAIN)) {
            return true;
        }
    }
    return false;
}

} // namespace korvel::tools
