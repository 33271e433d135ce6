/*
 * Keeps the named targets in a small text file: finding, parsing, formatting, loading and saving
 * it. Loading reads the whole file and feeds it line by line to Parser, which hands over a store
 * only if each line is valid. Saving writes a temporary file beside the real one and renames it
 * into place, so a reader sees either the old contents or the new, and needs no lock. A change
 * that starts from the stored contents must hold a TargetStoreLock from before the load until
 * after the save.
 */
#include "TargetStore.h"

#include "Target.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace korvel::tools {

// The pointer leads into targets, so Put, Remove or a new load can leave it dangling.
const AimTarget* TargetStore::Find(const std::string& name) const
{
    for (const AimTarget& target : targets) {
        if (target.name == name) {
            return &target;
        }
    }
    return nullptr;
}

// Replaces an entry in place, so a changed target keeps its position in the file and in listings;
// a new name goes to the end. This also keeps names unique, which the parser insists on.
void TargetStore::Put(const AimTarget& target)
{
    for (AimTarget& existing : targets) {
        if (existing.name == target.name) {
            existing = target;
            return;
        }
    }
    targets.push_back(target);
}

bool TargetStore::Remove(const std::string& name)
{
    auto it =
        std::find_if(targets.begin(), targets.end(), [&](const AimTarget& t) { return t.name == name; });
    if (it == targets.end()) {
        return false;
    }
    targets.erase(it);
    return true;
}

namespace {

// Checks the half-open range from..to, where to must not exceed the size. An empty range is false,
// so an empty text is not a number.
bool IsDigits(const std::string& text, std::size_t from, std::size_t to)
{
    if (from >= to) {
        return false;
    }
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// Carriage return is among the trimmed characters, so files with CRLF line ends parse as well.
std::string Trimmed(const std::string& text)
{
    const char* space = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string ParentDirectory(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a symlinked file really lives (a dotfiles checkout, say): the new
// contents go there, and the link stays a link.
std::string ResolvedFile(const std::string& path)
{
    std::string file = path;
    for (int hops = 0; hops < 40; ++hops) {
        char target[4096];
        const ssize_t n = readlink(file.c_str(), target, sizeof target - 1);
        // readlink fails on anything that is not a link, and also on a missing file, so this is
        // the normal way out. A dangling link yields the place it points to, where a save then
        // creates the file.
        if (n < 0) {
            return file;
        }
        // readlink does not terminate the string; the size passed above leaves room for this byte.
        target[n] = '\0';
        // A relative link counts from the directory holding the link: "/c/t.conf" pointing to
        // "../d/t" becomes "/c/../d/t".
        file = target[0] == '/' ? std::string(target) : ParentDirectory(file) + "/" + target;
    }
    // After 40 hops the links are taken for a loop, and the path is returned as it was given.
    return path;
}

// mkdir -p; directories we make are private, as XDG asks for config dirs.
bool MakeDirectories(const std::string& dir)
{
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        // Sets errno by hand, because stat succeeded and the callers build their message from
        // errno.
        return S_ISDIR(st.st_mode) || (errno = ENOTDIR, false);
    }
    const std::string parent = ParentDirectory(dir);
    // "/" and "." are their own parents, so the comparison ends the recursion there.
    if (parent != dir && !MakeDirectories(parent)) {
        return false;
    }
    // EEXIST is fine: another process may have made the directory since the stat.
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// write may take only part of the text or be interrupted by a signal, so it is repeated from where
// it got to. On an error, errno is left for the caller's message.
bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the file as a sequence of lines, with in_ telling which section they fall in. A target is
// built up in target_ and joins parsed_ only when the next header or End closes it, so End must be
// called after the last line. After a false result, error holds the message and the parse is over.
class Parser {
public:
    explicit Parser(const std::string& fileName) : fileName_(fileName) {}

    bool Line(const std::string& raw, int number)
    {
        number_ = number;
        const std::string line = Trimmed(raw);
        // Comments are recognised only at the start of a line: "up-ms = 5 # low" has the value "5
        // # low" and is refused.
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            return true;
        }
        if (line[0] == '[') {
            return Section(line);
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            return Fail("expected [section], key = value or a # comment, got '" + line + "'");
        }
        return Setting(Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)));
    }

    bool End() { return FinishTarget(); }
    const TargetStore& Parsed() const { return parsed_; }

    std::string error;

private:
    enum class In { Nothing, Settings, Target };

    // Without a number the message names the current line. FinishTarget passes the line of the
    // header, since a missing key has no line of its own.
    bool Fail(const std::string& what, int number = 0)
    {
        error = fileName_ + ":" + std::to_string(number != 0 ? number : number_) + ": " + what;
        return false;
    }

    bool Section(const std::string& line)
    {
        if (line.back() != ']') {
            return Fail("a section header ends with ']'");
        }
        // Closes the section before this one, so a target lacking a key is reported when the next
        // header is reached. It also clears keys_, which lets the new section use the same keys.
        if (!FinishTarget()) {
            return false;
        }
        // The line has at least two characters here: a lone "[" does not end with ']' and was
        // refused above.
        const std::string inside = Trimmed(line.substr(1, line.size() - 2));
        if (inside == "settings") {
            if (settingsSeen_) {
                return Fail("[settings] appears twice");
            }
            settingsSeen_ = true;
            in_ = In::Settings;
            return true;
        }
        // Requires a blank after the word, so "[targets]" and "[target]" are both unknown
        // sections. The size test comes before inside[6] is read.
        if (inside.rfind("target", 0) != 0 || inside.size() < 7 || (inside[6] != ' ' && inside[6] != '\t')) {
            return Fail("unknown section [" + inside + "]: sections are [settings] and [target NAME]");
        }
        const std::string name = Trimmed(inside.substr(6));
        if (!IsTargetName(name)) {
            return Fail("bad target name '" + name + "': letters, digits, '-' and '_' only");
        }
        for (const auto& [seen, line] : targetLines_) {
            if (seen == name) {
                return Fail("target '" + name + "' appears twice (first on line " + std::to_string(line) +
                            ")");
            }
        }
        // Added as soon as the header is read, so that back() in FinishTarget is the target being
        // closed.
        targetLines_.emplace_back(name, number_);
        target_ = AimTarget{};
        target_.name = name;
        keys_.clear();
        in_ = In::Target;
        return true;
    }

    bool Setting(const std::string& key, const std::string& value)
    {
        if (in_ == In::Nothing) {
            return Fail("'" + key + "' comes before any [section]");
        }
        if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) {
            return Fail("'" + key + "' appears twice in this section");
        }
        keys_.push_back(key);
        long ms = 0;
        if (in_ == In::Settings) {
            if (key != "park-ms") {
                return Fail("unknown key '" + key + "' in [settings]: the only one is park-ms");
            }
            // A park of 0 is refused, while right-ms and up-ms below may be 0.
            if (!ParseMilliseconds(value, kMaxAimMs, &ms) || ms < 1) {
                return Fail("park-ms takes 1 to " + std::to_string(kMaxAimMs) + " milliseconds, not '" +
                            value + "'");
            }
            parsed_.parkMs = ms;
            return true;
        }
        if (key == "right-ms" || key == "up-ms") {
            if (!ParseMilliseconds(value, kMaxAimMs, &ms)) {
                return Fail(key + " takes 0 to " + std::to_string(kMaxAimMs) + " milliseconds, not '" +
                            value + "'");
            }
            (key == "right-ms" ? target_.rightMs : target_.upMs) = ms;
            return true;
        }
        if (key == "launcher") {
            if (!IsPortPath(value)) {
                return Fail("launcher takes a port path such as 1-2, not '" + value + "'");
            }
            target_.launcher = value;
            return true;
        }
        return Fail("unknown key '" + key + "' in [target " + target_.name +
                    "]: keys are right-ms, up-ms and launcher");
    }

    bool FinishTarget()
    {
        if (in_ == In::Target) {
            // Both times must be written out, even when 0; launcher may be left out, and then
            // stays empty.
            for (const char* needed : {"right-ms", "up-ms"}) {
                if (std::find(keys_.begin(), keys_.end(), needed) == keys_.end()) {
                    return Fail("[target " + target_.name + "] lacks " + needed, targetLines_.back().second);
                }
            }
            parsed_.targets.push_back(target_);
        }
        keys_.clear();
        in_ = In::Nothing;
        return true;
    }

    std::string fileName_;
    TargetStore parsed_;
    int number_ = 0;
    In in_ = In::Nothing;
    bool settingsSeen_ = false;
    AimTarget target_;
    std::vector<std::string> keys_;
    std::vector<std::pair<std::string, int>> targetLines_;
};

} // namespace

// Tests explicit ASCII ranges, so the result does not depend on the locale. Blanks and ']' are
// excluded, which lets a name stand in a section header and be read back unchanged.
bool IsTargetName(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// Goes through ParseTarget so that there is one rule for port paths. "1-2" passes, while "5",
// "all" and "1/3" are targets of other kinds and do not.
bool IsPortPath(const std::string& text)
{
    const std::optional<Target> target = ParseTarget(text);
    return target && target->kind == Target::Kind::PortPath;
}

bool ParseMilliseconds(const std::string& text, long max, long* value)
{
    // Nine digits stay below 2147483647, so strtol cannot overflow even where long has 32 bits.
    // *value is left untouched on failure.
    if (text.size() > 9 || !IsDigits(text, 0, text.size())) {
        return false;
    }
    const long parsed = std::strtol(text.c_str(), nullptr, 10);
    if (parsed > max) {
        return false;
    }
    *value = parsed;
    return true;
}

std::string DefaultTargetStorePath()
{
    // XDG: a relative XDG_CONFIG_HOME is invalid and is ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The test for '/' also rules out an empty value, so either kind falls through to the home
    // directory.
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/korvel/targets.conf";
    }
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
        home = env;
    } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        home = pw->pw_dir;
    }
    return home.empty() ? "" : home + "/.config/korvel/targets.conf";
}

bool ParseTargetStore(const std::string& text, const std::string& fileName, TargetStore* store,
                      std::string* error)
{
    Parser parser(fileName);
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        if (!parser.Line(line, ++number)) {
            *error = parser.error;
            return false;
        }
    }
    // Closes the last section, which no further header does. *store is assigned only after this,
    // so a malformed file leaves the caller's store as it was.
    if (!parser.End()) {
        *error = parser.error;
        return false;
    }
    *store = parser.Parsed();
    return true;
}

// Must write what Parser accepts: both times for each target, and launcher only when there is one,
// as an empty value would be refused. park-ms is written only if it was set, so the built-in
// default is not frozen into the file.
std::string FormatTargetStore(const TargetStore& store)
{
    std::ostringstream out;
    out << "# Targets for korvelctl aim: milliseconds of turning right and of tilting up\n"
           "# from the park position. Written by korvelctl; comments are not kept.\n";
    if (store.parkMs) {
        out << "\n[settings]\npark-ms = " << *store.parkMs << "\n";
    }
    for (const AimTarget& target : store.targets) {
        out << "\n[target " << target.name << "]\nright-ms = " << target.rightMs
            << "\nup-ms = " << target.upMs << "\n";
        if (!target.launcher.empty()) {
            out << "launcher = " << target.launcher << "\n";
        }
    }
    return out.str();
}

bool LoadTargetStore(const std::string& path, TargetStore* store, std::string* error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        *store = TargetStore{};
        return true;
    }
    std::string text;
    char buf[4096];
    // Starts at -1 when open failed, which skips the loop and leads to the error below with errno
    // still from open. After the loop, 0 means end of file and -1 a failed read.
    ssize_t n = fd < 0 ? -1 : 0;
    while (fd >= 0 && ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
        text.append(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    // Kept before close, which may change errno.
    const int readErrno = errno;
    if (fd >= 0) {
        close(fd);
    }
    if (n < 0) {
        *error = "cannot read " + path + ": " + std::strerror(readErrno);
        return false;
    }
    return ParseTargetStore(text, path, store, error);
}

bool SaveTargetStore(const std::string& named, const TargetStore& store, std::string* error,
                     const std::function<void()>& beforeRename)
{
    // Works on the real file, since renaming over a symlink would replace the link itself.
    const std::string path = ResolvedFile(named);
    const std::string dir = ParentDirectory(path);
    auto failed = [&](const std::string& what) {
        *error = what + ": " + std::strerror(errno);
        return false;
    };
    if (!MakeDirectories(dir)) {
        return failed("cannot make " + dir);
    }
    // The temporary file lies in the same directory because rename cannot cross file systems.
    // mkostemp puts the unique name into this string.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return failed("cannot write in " + dir);
    }
    // Keep the old file's mode; a new one is readable by all like other config.
    struct stat old {};
    const mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    // mkostemp creates the file with mode 0600, so the mode is set explicitly, and fchmod is not
    // subject to the umask. fsync comes before the rename, so that a crash cannot leave the name
    // on a file whose contents never reached the disk.
    const bool written = fchmod(fd, mode) == 0 && WriteAll(fd, FormatTargetStore(store)) && fsync(fd) == 0;
    const int writeErrno = errno;
    if (close(fd) != 0 || !written) {
        // When the writing failed, close may have changed errno, so the first error is put back.
        // If only close failed, its own errno stands. The message is made before unlink for the
        // same reason.
        errno = written ? errno : writeErrno;
        const bool result = failed("cannot write " + temp);
        unlink(temp.c_str());
        return result;
    }
    // The new file is complete and closed at this point, and the old one is still in place.
    if (beforeRename) {
        beforeRename();
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const bool result = failed("cannot replace " + path);
        unlink(temp.c_str());
        return result;
    }
    // The rename itself reaches the disk with the directory.
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here is not reported, as the new contents are already in place under the name.
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

// Tries what a save does first: making the directories and creating a temporary file there. The
// target file's own permissions do not matter, because a rename needs rights on the directory
// only. Missing directories are left created.
bool CheckTargetStoreWritable(const std::string& named, std::string* error)
{
    const std::string dir = ParentDirectory(ResolvedFile(named));
    if (!MakeDirectories(dir)) {
        *error = "cannot make " + dir + ": " + std::strerror(errno);
        return false;
    }
    std::string probe = dir + "/.targets.conf.XXXXXX";
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot write in " + dir + ": " + std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

TargetStoreLock::TargetStoreLock(const std::string& named, std::string* error)
{
    const std::string path = ResolvedFile(named);
    // A separate file is locked because each save puts a new file under the store's name, and a
    // lock on the old one would no longer hold off others. Resolving links first makes runs that
    // name the store differently share one lock. The lock file is not removed afterwards.
    const std::string lock = path + ".lock";
    if (!MakeDirectories(ParentDirectory(path))) {
        *error = "cannot make " + ParentDirectory(path) + ": " + std::strerror(errno);
        return;
    }
    const int fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot open the lock " + lock + ": " + std::strerror(errno);
        return;
    }
    int locked = 0;
    // Waits until the current holder lets go; a wait interrupted by a signal handler is resumed.
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        *error = "cannot lock " + lock + ": " + std::strerror(errno);
        close(fd);
        return;
    }
    // Set only once the lock is held. After the failures above the caller has the reason in *error
    // and must check Held().
    fd_ = fd;
}

// The kernel also drops the lock when the process ends, so a run that dies does not shut out the
// next.
TargetStoreLock::~TargetStoreLock()
{
    if (fd_ >= 0) {
        close(fd_); // lets the lock go
    }
}

} // namespace korvel::tools
