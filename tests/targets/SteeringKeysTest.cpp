// Arrow keys from a terminal, and held-key steering with its time per axis.
#include "HeldSteering.h"
#include "TerminalKeys.h"

#include <gtest/gtest.h>

namespace {

using korvel::tools::HeldSteering;
using korvel::tools::Key;
using korvel::tools::Steer;
using Keys = std::vector<Key>;

TEST(TerminalKeys, ArrowsInEitherFormEvenWhenSplitAcrossReads)
{
    struct Case {
        std::vector<std::string> reads;
        Keys keys;
        bool escPending;
    };
    const Case cases[] = {
        {{"\x1b[A\x1b[B\x1b[C\x1b[D"}, {Key::Up, Key::Down, Key::Right, Key::Left}, false},
        {{"\x1bOC\x1bOA"}, {Key::Right, Key::Up}, false}, // application cursor keys
        {{"\x1b[1;5C"}, {Key::Right}, false},             // with a modifier
        {{"\x1b", "[", "1;2", "D"}, {Key::Left}, false},  // one byte at a time
        {{"\x1bO", "B"}, {Key::Down}, false},
        {{" \r\n"}, {Key::Space, Key::Enter, Key::Enter}, false},
        {{"x\x1b[15~q\x1b[H"}, {}, false}, // other keys mean nothing
        {{"\x1b"}, {}, true},              // Esc or a sequence: wait
        {{"\x1b\x1b[C"}, {Key::Escape, Key::Right}, false},
        {{"\x1bx"}, {Key::Escape}, false},
    };
    for (const Case& c : cases) {
        korvel::tools::TerminalKeys terminal;
        Keys keys;
        std::string shown;
        for (const std::string& read : c.reads) {
            for (Key key : terminal.Feed(read)) {
                keys.push_back(key);
            }
            shown += "|" + read.substr(read[0] == '\x1b' ? 1 : 0);
        }
        EXPECT_EQ(keys, c.keys) << shown;
        EXPECT_EQ(terminal.Pending(), c.escPending) << shown;
    }
    korvel::tools::TerminalKeys terminal;
    terminal.Feed("\x1b");
    EXPECT_EQ(terminal.Flush(), Keys{Key::Escape}) << "a lone ESC that nothing followed";
    terminal.Feed("\x1b[1;");
    EXPECT_EQ(terminal.Flush(), Keys{}) << "half a sequence is no key";
}

// Presses at the given times; each motion lands `latency` after it is sent.
struct Driver {
    HeldSteering steering;
    std::vector<std::pair<double, Steer>> sent;
    double latency = 0.002;

    // Time passes up to now; a gap running out on the way stops the turret then.
    void At(double now)
    {
        const std::optional<double> deadline = steering.Deadline();
        if (deadline && *deadline <= now) {
            Land(*steering.Expire(*deadline), *deadline);
        }
    }
    void Press(Key key, double now)
    {
        At(now);
        if (HeldSteering::Action action = steering.Press(key, now); action.send) {
            Land(*action.send, now);
        }
    }
    void Land(Steer steer, double now)
    {
        sent.emplace_back(now, steer);
        steering.Landed(steer, now + latency);
    }
    // A key held from `from` to `to` with the terminal repeating it every `every`.
    void Hold(Key key, double from, double to, double every)
    {
        for (double t = from; t < to - 1e-9; t += every) {
            Press(key, t);
        }
    }
};

TEST(HeldSteering, RepeatsKeepItMovingAndItStopsSoonAfterTheLast)
{
    Driver d;
    d.Hold(Key::Right, 1.0, 2.0, 0.033);
    d.At(5.0);
    ASSERT_EQ(d.sent.size(), 2u) << "a held key moved in fits";
    EXPECT_EQ(d.sent[0].second, Steer::Right);
    EXPECT_EQ(d.sent[1].second, Steer::Stop);
    // Let go just before the repeat due at 2.0: the stop follows within the tolerance aiming allows.
    EXPECT_GE(d.sent[1].first, 2.0 - 0.033);
    EXPECT_LE(d.sent[1].first, 2.0 + 0.050);
    EXPECT_NEAR(d.steering.RightMs(5.0), 1000, 50);
    EXPECT_EQ(d.steering.UpMs(5.0), 0);
}

TEST(HeldSteering, ATapNudgesAndASlowTerminalStillMovesSmoothly)
{
    Driver tap;
    tap.Press(Key::Up, 1.0);
    tap.At(3.0);
    EXPECT_EQ(tap.steering.UpMs(3.0), 100);
    // After a long hold the repeat rate is known; a tap still nudges as long.
    tap.Hold(Key::Up, 4.0, 6.0, 0.030);
    tap.At(8.0);
    const long held = tap.steering.UpMs(8.0);
    tap.Press(Key::Up, 9.0);
    tap.At(11.0);
    EXPECT_EQ(tap.steering.UpMs(11.0) - held, 100);

    Driver slow;                        // a terminal repeating every 90 ms
    slow.Hold(Key::Left, 0.0, 0.01, 1); // first press, then the repeat delay
    slow.Hold(Key::Left, 0.5, 2.0, 0.090);
    slow.At(9.0);
    // The tap, the pause, then one motion from the first repeat on.
    ASSERT_EQ(slow.sent.size(), 4u);
    EXPECT_DOUBLE_EQ(slow.sent[2].first, 0.5);
}

TEST(HeldSteering, AxesAddUpFromParkAndNeverBelowTheEndStop)
{
    Driver d;
    d.Hold(Key::Right, 0.0, 0.4, 0.02);
    d.Hold(Key::Up, 0.4, 0.45, 0.02);   // switches axis at once
    d.Hold(Key::Left, 0.46, 1.0, 0.02); // takes back the right turn and no more
    d.Press(Key::Space, 1.0);
    d.Hold(Key::Right, 2.0, 2.3, 0.02);
    d.Press(Key::Space, 2.3); // at once, not after the gap
    d.At(9.0);
    EXPECT_NEAR(d.steering.RightMs(9.0), 300, 1);
    EXPECT_NEAR(d.steering.UpMs(9.0), 50, 11);
    EXPECT_TRUE(d.steering.Press(Key::Enter, 9.0).save);
    EXPECT_TRUE(d.steering.Press(Key::Escape, 9.0).discard);
}

} // namespace
