#include "StopSignals.h"

#include <cerrno>
#include <csignal>
#include <ctime>

namespace korvel::tools {

namespace {

// Their default ends the process; the faults, SIGKILL and SIGSTOP are not here.
constexpr int kEnding[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2,  SIGALRM,
                           SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};
constexpr int kSuspending[] = {SIGTSTP, SIGTTIN, SIGTTOU};

bool IgnoredAtStart(int signal)
{
    struct sigaction action {};
    return sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// The signals, less those a user or a shell ignored on purpose: under nohup
// (SIGHUP) or in a script's background job (SIGINT, SIGQUIT) the move was
// meant to run its course, and its stop still comes at the deadline. An
// ignored SIGTERM or SIGPIPE is a parent's leftover, not a request.
sigset_t EndingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEnding) {
        if (signal != SIGTERM && signal != SIGPIPE && IgnoredAtStart(signal)) {
            continue;
        }
        sigaddset(&set, signal);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        if (!IgnoredAtStart(signal)) {
            sigaddset(&set, signal);
        }
    }
    return set;
}

sigset_t SuspendingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSuspending) {
        if (!IgnoredAtStart(signal)) {
            sigaddset(&set, signal);
        }
    }
    return set;
}

} // namespace

SignalWait::SignalWait() : signals_(EndingSignals()), suspends_(SuspendingSignals())
{
    sigorset(&all_, &signals_, &suspends_);
    pthread_sigmask(SIG_BLOCK, &all_, nullptr);
}

void SignalWait::Suspend(int signal)
{
    if (Holding()) {
        Hold();
    }
    const Clock::time_point from = Clock::now();
    // The signal taken by sigtimedwait, sent again and let through, does what
    // its default does: stops the process here until SIGCONT.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    Paused(Clock::now() - from);
    // Killed while it was stopped (the SIGTERM comes with the SIGCONT): no
    // move before the stop.
    sigset_t pending;
    sigpending(&pending);
    sigandset(&pending, &pending, &signals_);
    if (Holding() && sigisemptyset(&pending)) {
        Resume();
    }
}

bool SignalWait::Until(Clock::time_point deadline)
{
    while (signal_ == 0) {
        // A suspension moves the deadline on, so the move keeps what was left of it.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Now());
        const long long ns = left.count() > 0 ? left.count() : 0;
        const timespec wait{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
        const int got = sigtimedwait(&all_, nullptr, &wait);
        if (got > 0 && sigismember(&suspends_, got)) {
            Suspend(got);
        } else if (got > 0) {
            signal_ = got;
        } else if (ns == 0 || (errno != EINTR && errno != EAGAIN)) {
            return true;
        }
    }
    return false;
}

} // namespace korvel::tools
