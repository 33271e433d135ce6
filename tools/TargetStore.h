// Named aiming targets, kept in a small INI-style file a person can edit:
//
//   [settings]
//   park-ms = 6000
//
//   [target door]
//   right-ms = 1500
//   up-ms = 400
//   launcher = 1-1.4
//
// A target's times are measured from the park position (both end stops).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvel::tools {

// Longest time a stored or given aiming time may be: as long as a timed move.
constexpr long kMaxAimMs = 3600L * 1000;

struct AimTarget {
    std::string name;
    long rightMs = 0;
    long upMs = 0;
    std::string launcher; // port path such as "1-1.4"; empty when any launcher will do
};

struct TargetStore {
    std::optional<long> parkMs;
    std::vector<AimTarget> targets; // in file order

    const AimTarget* Find(const std::string& name) const;
    // Replaces the target of that name, or appends it.
    void Put(const AimTarget& target);
    bool Remove(const std::string& name);
};

// Letters, digits, '-' and '_', at least one.
bool IsTargetName(const std::string& name);
// A USB port path as sysfs names the device: "1-1", "1-1.4", "3-10.2.1".
bool IsPortPath(const std::string& text);
// Whole decimal numbers 0..max: no sign, no spaces, no trailing text.
bool ParseMilliseconds(const std::string& text, long max, long* value);

// $XDG_CONFIG_HOME/korvel/targets.conf, else ~/.config/korvel/targets.conf;
// empty when there is no home to put it in.
std::string DefaultTargetStorePath();

// Strict: anything it does not know is an error "FILE:LINE: what", and the
// store is left untouched.
bool ParseTargetStore(const std::string& text, const std::string& fileName, TargetStore* store,
                      std::string* error);
std::string FormatTargetStore(const TargetStore& store);

// A missing file is an empty store.
bool LoadTargetStore(const std::string& path, TargetStore* store, std::string* error);

// Writes a temporary file beside path, syncs it and renames it over path,
// so the file is always either the old or the new store, never a mix. A
// symlinked path is written where the link points; the link stays.
// beforeRename runs once the new contents are on disk (tests end the
// writer there to stand for a crash).
bool SaveTargetStore(const std::string& path, const TargetStore& store, std::string* error,
                     const std::function<void()>& beforeRename = {});

// Whether a save to path would go through now: its folder made and a file
// written in it (and taken away again). The store itself is not touched.
bool CheckTargetStoreWritable(const std::string& path, std::string* error);

// Held by a writer from reading the store to saving it, so that writers
// running at once never lose each other's entries: an flock on
// "targets.conf.lock" beside the file (beside where a symlink points).
// Readers need none, since a save replaces the file whole.
class TargetStoreLock {
public:
    // Waits until no other writer holds it; when it cannot be taken,
    // Held() is false and error says why.
    TargetStoreLock(const std::string& path, std::string* error);
    ~TargetStoreLock();
    TargetStoreLock(const TargetStoreLock&) = delete;
    TargetStoreLock& operator=(const TargetStoreLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace korvel::tools
