// A window that shows the virtual launchers' turrets as they move, one panel
// each. Reports arrive from the emulation thread; painting stays on the GUI
// thread and the frame timer runs only while something moves or flashes.
#pragma once

#include "TurretModel.h"

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

class QGridLayout;

namespace sim {

struct TurretLabel {
    int position;     // in libusb's enumeration order, as Tavrin numbers it
    std::string node; // "/dev/bus/usb/001/002"
};

class TurretPanel;

class TurretView : public QWidget {
public:
    explicit TurretView(const std::vector<TurretLabel>& turrets, QWidget* parent = nullptr);

    // Lays the panels out in `columns`, each drawn at `scale` of its full
    // size; the window keeps its size and scrolls what does not fit.
    void Arrange(int columns, double scale);

    // Thread-safe: called from the emulation thread for each 64-byte report a
    // launcher receives. Other sizes (the preambles) carry no command and are
    // ignored, as are unknown positions. The view must outlive the caller.
    void PostReport(int position, const std::vector<std::uint8_t>& report);

    // Thread-safe; reflects every report posted so far, painted or not.
    // "turret <position> pan=<deg> tilt=<deg> motion=<words> shots=<n>";
    // empty for an unknown position.
    std::string DescribeState(int position) const;
    // One DescribeState line per turret, in panel order.
    void WriteStates(std::ostream& out) const;

    // Replaces the steady clock (seconds), so tests can step time; set it
    // before the first report.
    void UseClock(std::function<double()> nowSeconds);
    // Whether the frame timer runs.
    bool Animating() const { return frameTimer_.isActive(); }

private:
    struct Turret {
        TurretLabel label;
        TurretModel model;
    };

    double Now() const;
    // Index into turrets_, -1 when no turret has that position.
    int IndexOf(int position) const;
    std::string Describe(const Turret& turret, double now) const;
    // Paints the current state and keeps the timer running exactly while needed.
    void ShowFrame();

    mutable std::mutex mutex_; // guards turrets_ and clock_
    std::vector<Turret> turrets_;
    std::function<double()> clock_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

    QWidget* grid_ = nullptr;
    QGridLayout* gridLayout_ = nullptr;
    std::vector<TurretPanel*> panels_;
    QTimer frameTimer_;
};

} // namespace sim
