#include "HeldSteering.h"

#include <algorithm>
#include <cmath>

namespace korvel::tools {

namespace {

std::optional<Steer> ArrowSteer(Key key)
{
    switch (key) {
    case Key::Left:
        return Steer::Left;
    case Key::Right:
        return Steer::Right;
    case Key::Up:
        return Steer::Up;
    case Key::Down:
        return Steer::Down;
    default:
        return std::nullopt;
    }
}

// One axis after moving `seconds` from `from`; the park end stop holds it at zero.
double Moved(double from, Steer steer, bool pan, double seconds)
{
    const Steer forward = pan ? Steer::Right : Steer::Up;
    const Steer back = pan ? Steer::Left : Steer::Down;
    if (steer == forward) {
        return from + seconds;
    }
    if (steer == back) {
        return std::max(0.0, from - seconds);
    }
    return from;
}

} // namespace

HeldSteering::Action HeldSteering::Press(Key key, double now)
{
    Action action;
    if (const std::optional<Steer> arrow = ArrowSteer(key)) {
        // Learnt also across a stop, so a gap first too short for the
        // terminal's repeats grows to fit them.
        const double interval = now - lastPress_;
        if (*arrow == lastArrow_ && interval > 0.005 && interval <= kLongestRepeatSeconds) {
            intervals_[nextInterval_++ % intervals_.size()] = interval;
        }
        // A press with no repeat before it is a tap, however the key was held before.
        repeating_ = *arrow == lastArrow_ && interval <= kLongestRepeatSeconds;
        if (*arrow != wanted_) {
            wanted_ = *arrow;
            action.send = wanted_;
        }
        lastArrow_ = *arrow;
        lastPress_ = now;
        return action;
    }
    action.save = key == Key::Enter;
    action.discard = key == Key::Escape;
    if (key == Key::Space || action.save || action.discard) {
        if (wanted_ != Steer::Stop) {
            wanted_ = Steer::Stop;
            action.send = Steer::Stop;
        }
    }
    return action;
}

double HeldSteering::Gap() const
{
    // A late repeat only ever lengthens an interval: the shortest recent one is the terminal's rate.
    double interval = 0;
    for (double seen : intervals_) {
        interval = seen > 0 && (interval == 0 || seen < interval) ? seen : interval;
    }
    if (interval == 0 || !repeating_) {
        return kTapSeconds;
    }
    return std::clamp(interval * 1.5 + 0.010, kShortestGapSeconds, kLongestGapSeconds);
}

std::optional<double> HeldSteering::Deadline() const
{
    if (wanted_ == Steer::Stop) {
        return std::nullopt;
    }
    return lastPress_ + Gap();
}

std::optional<Steer> HeldSteering::Expire(double now)
{
    const std::optional<double> deadline = Deadline();
    if (!deadline || now < *deadline) {
        return std::nullopt;
    }
    wanted_ = Steer::Stop;
    return Steer::Stop;
}

void HeldSteering::Landed(Steer steer, double at)
{
    rightSeconds_ = Axis(true, at);
    upSeconds_ = Axis(false, at);
    moving_ = steer;
    since_ = at;
}

double HeldSteering::Axis(bool pan, double now) const
{
    const double from = pan ? rightSeconds_ : upSeconds_;
    return Moved(from, moving_, pan, std::max(0.0, now - since_));
}

long HeldSteering::RightMs(double now) const
{
    return std::lround(Axis(true, now) * 1000);
}

long HeldSteering::UpMs(double now) const
{
    return std::lround(Axis(false, now) * 1000);
}

} // namespace korvel::tools
