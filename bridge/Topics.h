// The topic names of one node.
#pragma once

#include <optional>
#include <string>

namespace bridge {

constexpr const char* kAllLaunchers = "all";

class Topics {
public:
    Topics(std::string prefix, std::string node) : base_(prefix + "/" + node), node_(std::move(node)) {}

    std::string Status() const { return base_ + "/status"; }
    std::string Launchers() const { return base_ + "/launchers"; }
    std::string Targets() const { return base_ + "/targets"; }
    std::string SetFilter() const { return base_ + "/+/set"; }
    std::string Set(const std::string& id) const { return base_ + "/" + id + "/set"; }
    std::string Result(const std::string& id) const { return base_ + "/" + id + "/result"; }
    // The launcher id (or "all") a set topic addresses; empty for any other topic.
    std::optional<std::string> SetTarget(const std::string& topic) const;
    const std::string& Node() const { return node_; }

private:
    std::string base_;
    std::string node_;
};

} // namespace bridge
