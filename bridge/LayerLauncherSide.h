// The bridge's launchers through our launcher layer, by port path.
//
// libusb 0.1 keeps one device list per process: a discovery rebuilds it and
// so runs alone, while command cycles, each on its own handle and device,
// only read it and may run side by side, one per launcher worker. A park or
// aim lets go of the list while it waits between its steps.
#pragma once

#include "AttachedLaunchers.h"
#include "LauncherSide.h"

#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace bridge {

class LayerLauncherSide : public LauncherSide {
public:
    std::vector<LauncherInfo> List() override;
    Outcome Send(const std::string& id, Action action) override;
    Outcome Park(const std::string& id, Cancellation& cancel) override;
    Outcome Aim(const std::string& id, const std::string& target, bool fire, Cancellation& cancel) override;

private:
    // The launcher at this port in the last discovery.
    bool Find(const std::string& id, korvel::AttachedLauncher* found);
    // False when cycles kept the list busy too long; attached_ stays as it was.
    bool Discover();
    Outcome RunSequence(const std::string& id, Cancellation& cancel, const std::string& targetName, bool fire,
                        bool aim);

    std::shared_mutex usb_;
    std::vector<korvel::AttachedLauncher> attached_; // guarded by usb_
    std::set<std::string> unnamed_;                  // told once each: no port path
};

} // namespace bridge
