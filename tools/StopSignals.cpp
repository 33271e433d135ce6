#include "StopSignals.h"

#include <cerrno>
#include <csignal>
#include <ctime>

namespace korvel::tools {

namespace {

// The stop signals, less those a user or a shell ignored on purpose: under
// nohup (SIGHUP) or in a script's background job (SIGINT, SIGQUIT) the move
// was meant to run its course, and its stop still comes at the deadline.
// An ignored SIGTERM or SIGPIPE is a parent's leftover, not a request.
sigset_t StopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction action {};
        const bool userMayIgnore = signal == SIGHUP || signal == SIGINT || signal == SIGQUIT;
        if (userMayIgnore && sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            continue;
        }
        sigaddset(&set, signal);
    }
    return set;
}

} // namespace

SignalWait::SignalWait() : signals_(StopSignalSet())
{
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

bool SignalWait::Until(Clock::time_point deadline)
{
    while (signal_ == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        const long long ns = left.count() > 0 ? left.count() : 0;
        const timespec wait{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
        const int got = sigtimedwait(&signals_, nullptr, &wait);
        if (got > 0) {
            signal_ = got;
        } else if (ns == 0 || (errno != EINTR && errno != EAGAIN)) {
            return true;
        }
    }
    return false;
}

} // namespace korvel::tools
