#include "SteeringSession.h"

#include "TerminalKeys.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

namespace korvel::tools {

namespace {

// An ESC with nothing after it for this long was the Esc key, not the start
// of an arrow's sequence (which comes in one piece, even over ssh).
constexpr double kEscapeSeconds = 0.050;

double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Byte-wise input without echo; Ctrl-C and Ctrl-\ still signal (and are
// caught), but Ctrl-Z must not suspend us with a turret moving.
class RawMode {
public:
    explicit RawMode(int fd) : fd_(fd)
    {
        if (tcgetattr(fd, &saved_) != 0) {
            return;
        }
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        raw.c_cc[VSUSP] = _POSIX_VDISABLE;
        // Keys typed during the park are dropped: they were not meant for a turret parking.
        active_ = tcsetattr(fd, TCSAFLUSH, &raw) == 0;
        // Ctrl-C flushes the input that poll() just announced; a blocking read
        // would then wait for the next key with the signal held back.
        flags_ = fcntl(fd, F_GETFL);
        if (flags_ >= 0) {
            fcntl(fd, F_SETFL, flags_ | O_NONBLOCK);
        }
    }
    // Repeats still queued are dropped, so they do not spill into the shell.
    ~RawMode()
    {
        if (flags_ >= 0) {
            fcntl(fd_, F_SETFL, flags_); // the shell shares this open file
        }
        if (active_) {
            tcsetattr(fd_, TCSAFLUSH, &saved_);
        }
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
    int flags_ = -1;
};

void Say(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

class Session {
public:
    Session(int progress, const std::function<int(Steer)>& send) : progress_(progress), send_(send) {}

    // False once the session is over.
    bool Handle(Key key)
    {
        const HeldSteering::Action action = steering_.Press(key, Now());
        if (action.send && !Send(*action.send)) {
            return false;
        }
        if (action.save || action.discard) {
            outcome_.save = action.save;
            return false;
        }
        return true;
    }

    bool Expire()
    {
        const std::optional<Steer> stop = steering_.Expire(Now());
        return !stop || Send(*stop);
    }

    std::optional<double> Deadline() const { return steering_.Deadline(); }

    void ShowProgress()
    {
        const double now = Now();
        const std::string line = "\r\x1b[Kright " + std::to_string(steering_.RightMs(now)) + " ms, up " +
                                 std::to_string(steering_.UpMs(now)) + " ms";
        if (line != shown_) {
            Say(progress_, line);
            shown_ = line;
        }
    }

    SteeringOutcome Finish(int signal)
    {
        if (moving_ != Steer::Stop) {
            Send(Steer::Stop); // also after a failed send: the others may still turn
            if (moving_ != Steer::Stop) {
                steering_.Landed(Steer::Stop, Now());
            }
        }
        ShowProgress();
        Say(progress_, "\r\n");
        const double now = Now();
        outcome_.signal = signal;
        outcome_.rightMs = steering_.RightMs(now);
        outcome_.upMs = steering_.UpMs(now);
        if (signal != 0 || outcome_.failure != 0) {
            outcome_.save = false;
        }
        return outcome_;
    }

private:
    bool Send(Steer steer)
    {
        const int status = send_(steer);
        if (status != 0) {
            if (outcome_.failure == 0) {
                outcome_.failure = status;
            }
            return false;
        }
        steering_.Landed(steer, Now());
        moving_ = steer;
        return true;
    }

    int progress_;
    const std::function<int(Steer)>& send_;
    HeldSteering steering_;
    Steer moving_ = Steer::Stop;
    SteeringOutcome outcome_;
    std::string shown_;
};

} // namespace

SteeringOutcome SteerFromTerminal(int fd, int progress, const sigset_t& signals,
                                  const std::function<int(Steer)>& send)
{
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    RawMode raw(fd);
    Session session(progress, send);
    TerminalKeys keys;
    double pendingSince = 0;
    int signal = 0;
    bool hangup = false;

    Say(progress, "Steer with the arrow keys (held: moves), space stops, Enter saves, Esc leaves.\r\n");
    session.ShowProgress();
    for (;;) {
        int timeoutMs = -1;
        if (const std::optional<double> deadline = session.Deadline()) {
            timeoutMs = std::max(0, static_cast<int>(std::ceil((*deadline - Now()) * 1000)));
        }
        if (keys.Pending()) {
            const int escMs =
                std::max(0, static_cast<int>(std::ceil((pendingSince + kEscapeSeconds - Now()) * 1000)));
            timeoutMs = timeoutMs < 0 ? escMs : std::min(timeoutMs, escMs);
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        const int ready = poll(fds, signalFd >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0) {
            continue; // EINTR: the signals we end on are blocked and come through signalFd
        }
        if (signalFd >= 0 && (fds[1].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                signal = static_cast<int>(info.ssi_signo);
                break;
            }
        }
        bool going = true;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buf[256];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue; // announced, then flushed by Ctrl-C: its signal is next
            }
            if (n <= 0) {
                hangup = true; // the terminal went away: leave without saving
                break;
            }
            const bool wasPending = keys.Pending();
            for (Key key : keys.Feed(std::string(buf, static_cast<std::size_t>(n)))) {
                going = going && session.Handle(key);
            }
            if (keys.Pending() && !wasPending) {
                pendingSince = Now();
            }
        } else if (keys.Pending() && Now() >= pendingSince + kEscapeSeconds) {
            for (Key key : keys.Flush()) {
                going = going && session.Handle(key);
            }
        }
        going = going && session.Expire();
        if (!going) {
            break;
        }
        session.ShowProgress();
    }
    SteeringOutcome outcome = session.Finish(signal);
    outcome.hangup = hangup;
    if (signalFd >= 0) {
        close(signalFd);
    }
    return outcome;
}

} // namespace korvel::tools
