// Steering by held arrow keys in a terminal, and the time it adds up per axis.
//
// A terminal reports no key releases, only the repeats of a held key. So an
// arrow moves that way until no repeat has come for a short gap: before any
// repeat of the press has come that gap is a tap's nudge (0.1 s, also after
// a long hold); once repeats come, it is a
// little more than the terminal's repeat interval, so the turret stops soon
// after the key is let go. (A held key thus nudges, pauses for the
// terminal's repeat delay, then moves on smoothly, as a text cursor does.)
// Another arrow switches at once, space stops at once.
//
// The times are those the turret actually moved, from each motion's landing
// to the landing of what replaced it, so aiming with them later brings it
// where steering left it. Moving left or down from the park position cannot
// go past the end stop, so an axis never adds up below zero.
#pragma once

#include "TerminalKeys.h"

#include <array>
#include <cstddef>
#include <optional>

namespace korvel::tools {

enum class Steer { Stop, Left, Right, Up, Down };

// A tap before repeats are known, and the bounds of the gap after them.
constexpr double kTapSeconds = 0.100;
constexpr double kShortestGapSeconds = 0.040;
constexpr double kLongestGapSeconds = 0.150;
// Key events closer than this came in one read; farther than the longest
// repeat interval we allow for, it was a new press.
constexpr double kLongestRepeatSeconds = 0.100;

class HeldSteering {
public:
    struct Action {
        std::optional<Steer> send;
        bool save = false;    // Enter
        bool discard = false; // Esc
    };

    Action Press(Key key, double now);
    // The gap passed without a repeat: the motion to end, if any.
    std::optional<Steer> Expire(double now);
    // When Expire is due; nullopt while nothing moves.
    std::optional<double> Deadline() const;

    // What was sent reached the turret at `at`: the time of the motion it
    // replaced is added up.
    void Landed(Steer steer, double at);

    // Milliseconds from park on each axis, with a running motion counted up to now.
    long RightMs(double now) const;
    long UpMs(double now) const;

private:
    double Gap() const;
    double Axis(bool pan, double now) const;

    Steer wanted_ = Steer::Stop;
    Steer lastArrow_ = Steer::Stop;
    double lastPress_ = 0;
    std::array<double, 8> intervals_{}; // the last repeat intervals seen; 0: none yet
    std::size_t nextInterval_ = 0;
    bool repeating_ = false; // the last arrow repeated the one before

    Steer moving_ = Steer::Stop; // as landed
    double since_ = 0;
    double rightSeconds_ = 0;
    double upSeconds_ = 0;
};

} // namespace korvel::tools
