// How a virtual launcher's turret moves and shoots in response to the
// command reports it receives. Time is always passed in, so the model needs
// no clock and replays exactly.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim {

constexpr std::size_t kTurretReportSize = 64;

// Report byte offsets of the five command flags.
constexpr std::size_t kLeftByte = 1;
constexpr std::size_t kRightByte = 2;
constexpr std::size_t kUpByte = 3;
constexpr std::size_t kDownByte = 4;
constexpr std::size_t kFireByte = 5;

// Pan: 0 is straight ahead, positive to the right (clockwise seen from above).
// A desk launcher turns a bit more than a quarter each way before its stop.
constexpr double kPanMinDegrees = -135.0;
constexpr double kPanMaxDegrees = 135.0;
constexpr double kPanDegreesPerSecond = 60.0; // a full sweep in 4.5 s, easy to steer by hand
// Tilt: positive is up; it can dip just below level and lift a good way.
constexpr double kTiltMinDegrees = -5.0;
constexpr double kTiltMaxDegrees = 35.0;
constexpr double kTiltDegreesPerSecond = 20.0; // the tilt gear is slower than the pan
// A shot leaves at once; the piston then needs this long to re-cock, and fire
// reports meanwhile find it busy and do nothing.
constexpr double kShotSeconds = 1.5;
constexpr double kFlashSeconds = 0.15;
// Rockets in a full magazine; when it is empty a fire report does nothing.
constexpr int kMagazineShots = 4;

// One axis's commanded direction: -1 (left / down), 0, +1 (right / up).
// Both opposite bytes set cancel out, as the two motor windings would.
struct TurretMotion {
    int pan = 0;
    int tilt = 0;
};

struct TurretState {
    double panDegrees = 0.0;
    double tiltDegrees = 0.0;
    TurretMotion commanded; // what the last report asks for
    TurretMotion motion;    // what actually moves: commanded minus axes held by an end stop
    bool panAtEndStop = false;
    bool tiltAtEndStop = false;
    int shotsFired = 0;
    int shotsLeft = kMagazineShots;
    bool cocking = false; // a shot is under way; fire reports are ignored
    bool flashing = false;
    int reportsReceived = 0;
    std::array<std::uint8_t, kTurretReportSize> lastReport{};
};

// The motion in words for the view: "links", "rechts oben", "stopp";
// a shot under way adds "Feuer" ("Feuer" alone when nothing moves).
std::string MotionWords(const TurretState& state);

class TurretModel {
public:
    // A report replaces the motion until the next report, whatever it is; its
    // fire byte additionally starts a shot when the piston is ready and the
    // magazine not empty. Any non-zero flag byte counts as set. Times before
    // the last report are taken as that report's time.
    void Apply(const std::uint8_t* report, double nowSeconds);

    TurretState StateAt(double nowSeconds) const;
    bool Moving(double nowSeconds) const;
    // Anything that changes on screen: motion, a flash or a re-cocking piston.
    bool Animating(double nowSeconds) const;

private:
    double Clamped(double nowSeconds) const { return nowSeconds < since_ ? since_ : nowSeconds; }

    // The state at since_, when the current motion began.
    TurretState base_;
    double since_ = 0.0;
    bool shotTaken_ = false;
    double shotAt_ = 0.0;
};

} // namespace sim
