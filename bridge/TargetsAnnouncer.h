// The node's named targets, retained on PREFIX/NODE/targets for pages and
// dashboards: once per connection, and again whenever the store changes
// (korvelctl target, or an edit by hand), which a poll notices.
#pragma once

#include "TargetStore.h"

#include <functional>
#include <optional>
#include <string>

namespace bridge {

// [{"name": "door", "launcher": "1-1.4", "right_ms": 1500, "up_ms": 400}, ...]
// in the store's order; "launcher" is null for a target any launcher may aim at.
std::string TargetListJson(const korvel::tools::TargetStore& store);

class TargetsAnnouncer {
public:
    using Publish = std::function<void(const std::string& payload)>;
    // storePath: a function, as the store's place follows the environment.
    TargetsAnnouncer(std::function<std::string()> storePath, Publish publish);

    // The broker may have lost what we told it: tell it again.
    void Connected();
    void Lost();
    // Reads the store; publishes what changed while connected.
    void Poll();

private:
    std::optional<std::string> Read();

    std::function<std::string()> storePath_;
    Publish publish_;
    bool connected_ = false;
    std::optional<std::string> published_; // what the broker has from us
    std::string lastProblem_;              // told once, until it changes
};

} // namespace bridge
