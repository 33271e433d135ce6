/*
 * Works out where a turret is and what it does at a given time, without stepping. Apply freezes
 * the state reached so far as the new base and stores the report's command; StateAt extrapolates
 * from that base at constant speed, so a query changes nothing and can be repeated. Moving and
 * Animating are answered from StateAt.
 */
#include "TurretModel.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

int Direction(std::uint8_t negative, std::uint8_t positive)
{
    return (positive != 0 ? 1 : 0) - (negative != 0 ? 1 : 0);
}

// Moves one axis from `from` for `seconds`; the end stop holds it at the limit.
double Travel(double from, int direction, double degreesPerSecond, double seconds, double min, double max)
{
    return std::clamp(from + direction * degreesPerSecond * seconds, min, max);
}

// The direction still under way: none once the axis sits at the stop it drives into.
int Effective(int direction, double angle, double min, double max)
{
    // At pan 135 a command of +1 becomes 0 while -1 stays -1, so a held axis can still be driven
    // back.
    if ((direction > 0 && angle >= max) || (direction < 0 && angle <= min))
        return 0;
    return direction;
}

} // namespace

std::string MotionWords(const TurretState& state)
{
    std::string words;
    if (state.motion.pan != 0)
        words = state.motion.pan < 0 ? "links" : "rechts";
    if (state.motion.tilt != 0)
        words += std::string(words.empty() ? "" : " ") + (state.motion.tilt > 0 ? "oben" : "unten");
    if (state.cocking)
        return words.empty() ? "Feuer" : words + ", Feuer";
    return words.empty() ? "stopp" : words;
}

void TurretModel::Apply(const std::uint8_t* report, double nowSeconds)
{
    const double now = Clamped(nowSeconds);
    // The old command must be played out before the new one is stored below. After 1 s of right
    // from 0, a stop report finds the base at pan 60.
    base_ = StateAt(now);
    since_ = now;

    base_.commanded.pan = Direction(report[kLeftByte], report[kRightByte]);
    base_.commanded.tilt = Direction(report[kDownByte], report[kUpByte]);
    std::memcpy(base_.lastReport.data(), report, kTurretReportSize);
    ++base_.reportsReceived;

    // The cocking flag comes from StateAt above, so it reflects the previous shot: fire reports at
    // 0, 1 and 2 s shoot at 0 and 2 only.
    if (report[kFireByte] != 0 && !base_.cocking && base_.shotsLeft > 0) {
        ++base_.shotsFired;
        --base_.shotsLeft;
        shotTaken_ = true;
        shotAt_ = now;
    }
}

TurretState TurretModel::StateAt(double nowSeconds) const
{
    const double now = Clamped(nowSeconds);
    const double elapsed = now - since_;
    TurretState state = base_;

    state.panDegrees = Travel(base_.panDegrees, base_.commanded.pan, kPanDegreesPerSecond, elapsed,
                              kPanMinDegrees, kPanMaxDegrees);
    state.tiltDegrees = Travel(base_.tiltDegrees, base_.commanded.tilt, kTiltDegreesPerSecond, elapsed,
                               kTiltMinDegrees, kTiltMaxDegrees);
    state.motion.pan = Effective(base_.commanded.pan, state.panDegrees, kPanMinDegrees, kPanMaxDegrees);
    state.motion.tilt = Effective(base_.commanded.tilt, state.tiltDegrees, kTiltMinDegrees, kTiltMaxDegrees);
    state.panAtEndStop = state.panDegrees <= kPanMinDegrees || state.panDegrees >= kPanMaxDegrees;
    state.tiltAtEndStop = state.tiltDegrees <= kTiltMinDegrees || state.tiltDegrees >= kTiltMaxDegrees;

    const double sinceShot = now - shotAt_;
    // Without shotTaken_, the initial shotAt_ of 0 would look like a shot during the first 1.5 s.
    state.cocking = shotTaken_ && sinceShot < kShotSeconds;
    state.flashing = shotTaken_ && sinceShot < kFlashSeconds;
    return state;
}

bool TurretModel::Moving(double nowSeconds) const
{
    const TurretMotion motion = StateAt(nowSeconds).motion;
    return motion.pan != 0 || motion.tilt != 0;
}

// Cocking covers the flash too, since its 0.15 s lie within the same shot's 1.5 s.
bool TurretModel::Animating(double nowSeconds) const
{
    return Moving(nowSeconds) || StateAt(nowSeconds).cocking;
}

} // namespace sim
