/*
 * Takes text commands from a FIFO and turns command lines into ControlCommand values. Start adopts
 * or makes the FIFO, opens it along with a wake pipe and starts a thread in Read, which cuts the
 * bytes into lines and calls the handler on that thread. Stop writes to the pipe, joins the thread
 * and only then closes the descriptors. ParseControlLine shares no state with the reader: it works
 * on one line and the tables of errnos and operations.
 */
#include "ControlFifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace sim {

namespace {

// The table is searched both ways, by name in ErrnoFromText and by value in ErrnoName; the first
// match wins.
struct NamedErrno {
    const char* name;
    int value;
};
// The errnos a USB program meets.
const NamedErrno kErrnos[] = {
    {"EPERM", EPERM},
    {"ENOENT", ENOENT},
    {"EIO", EIO},
    {"ENXIO", ENXIO},
    {"EAGAIN", EAGAIN},
    {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},
    {"EBUSY", EBUSY},
    {"ENODEV", ENODEV},
    {"EINVAL", EINVAL},
    {"ENOSPC", ENOSPC},
    {"EPIPE", EPIPE},
    {"ENOSYS", ENOSYS},
    {"ENODATA", ENODATA},
    {"ETIME", ETIME},
    {"EPROTO", EPROTO},
    {"EOVERFLOW", EOVERFLOW},
    {"EILSEQ", EILSEQ},
    {"ECONNRESET", ECONNRESET},
    {"ESHUTDOWN", ESHUTDOWN},
    {"ETIMEDOUT", ETIMEDOUT},
    {"EHOSTUNREACH", EHOSTUNREACH},
    {"EINPROGRESS", EINPROGRESS},
    {"EREMOTEIO", EREMOTEIO},
    {"ENOTTY", ENOTTY},
};

struct NamedOp {
    const char* name;
    OpKind kind;
};
// The error text for an unknown operation in ParseControlLine repeats these five names and has to
// be kept in step.
const NamedOp kFaultOps[] = {{"open", OpKind::Open},
                             {"config", OpKind::SetConfiguration},
                             {"claim", OpKind::Claim},
                             {"control", OpKind::Control},
                             {"release", OpKind::Release}};

constexpr const char* kUsage = "expected 'unplug N', 'plug', 'fault N OP ERRNO [once]' or 'fault clear [N]'";

bool ParseLauncher(const std::string& text, int* launcher)
{
    // Six digits at most keep atoi within an int. A sign is refused, so -1 cannot be typed and
    // stays free to mean every launcher.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *launcher = std::atoi(text.c_str());
    return true;
}

} // namespace

int ErrnoFromText(const std::string& text)
{
    for (const NamedErrno& e : kErrnos) {
        if (text == e.name) {
            return e.value;
        }
    }
    // Names must match exactly, in capitals. Four digits can still exceed the limit: "4095"
    // passes, while "4096" gives 0, the same as unknown text.
    if (!text.empty() && text.size() <= 4 && text.find_first_not_of("0123456789") == std::string::npos) {
        const int value = std::atoi(text.c_str());
        return value >= 1 && value <= 4095 ? value : 0;
    }
    return 0;
}

std::string ErrnoName(int error)
{
    for (const NamedErrno& e : kErrnos) {
        if (e.value == error) {
            return e.name;
        }
    }
    return std::to_string(error);
}

const char* FaultOpName(OpKind kind)
{
    for (const NamedOp& op : kFaultOps) {
        if (op.kind == kind) {
            return op.name;
        }
    }
    // Kinds that cannot be typed as a fault have no entry above and fall back on their general
    // name.
    return OpName(kind);
}

bool ParseControlLine(const std::string& line, ControlCommand* command, std::string* problem)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    // The result is built here and copied out only at the end, so a refused line leaves the
    // caller's command unchanged.
    ControlCommand parsed;
    if (words.empty()) {
        *problem = std::string("empty line: ") + kUsage;
        return false;
    }
    if (words[0] == "plug" && words.size() == 1) {
        parsed.kind = ControlCommand::Kind::Plug;
    } else if (words[0] == "unplug" && words.size() == 2) {
        parsed.kind = ControlCommand::Kind::Unplug;
        if (!ParseLauncher(words[1], &parsed.launcher)) {
            *problem = "'" + words[1] + "' is not a launcher number";
            return false;
        }
    } else if (words[0] == "fault" && words.size() >= 2 && words[1] == "clear" && words.size() <= 3) {
        parsed.kind = ControlCommand::Kind::ClearFaults;
        // Stands when no number follows; with "fault clear 2", ParseLauncher replaces it by 2.
        parsed.launcher = -1;
        if (words.size() == 3 && !ParseLauncher(words[2], &parsed.launcher)) {
            *problem = "'" + words[2] + "' is not a launcher number";
            return false;
        }
    } else if (words[0] == "fault" && (words.size() == 4 || words.size() == 5)) {
        // "fault clear 2 EBUSY" has four words and lands here too, where "clear" is refused as a
        // launcher number.
        parsed.kind = ControlCommand::Kind::Fault;
        if (!ParseLauncher(words[1], &parsed.launcher)) {
            *problem = "'" + words[1] + "' is not a launcher number";
            return false;
        }
        bool known = false;
        for (const NamedOp& op : kFaultOps) {
            if (words[2] == op.name) {
                parsed.fault.kind = op.kind;
                known = true;
            }
        }
        if (!known) {
            *problem = "'" + words[2] + "' is not one of open config claim control release";
            return false;
        }
        parsed.fault.error = ErrnoFromText(words[3]);
        if (parsed.fault.error == 0) {
            *problem = "'" + words[3] + "' is not an errno (a name such as EBUSY, or 1..4095)";
            return false;
        }
        if (words.size() == 5 && words[4] != "once") {
            *problem = "'" + words[4] + "' is not 'once'";
            return false;
        }
        // "fault 2 claim EBUSY" has four words and lasts until cleared; a fifth word, "once",
        // makes it false.
        parsed.fault.always = words.size() == 4;
    } else {
        *problem = kUsage;
        return false;
    }
    *command = parsed;
    return true;
}

ControlFifo::~ControlFifo()
{
    Stop();
}

bool ControlFifo::Start(const std::string& path, LineHandler handler, std::string* problem)
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a FIFO is refused. A FIFO already there
    // is used, but made_ stays false and Stop leaves it in place.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISFIFO(st.st_mode)) {
            *problem = path + " exists and is not a FIFO";
            return false;
        }
    } else if (::mkfifo(path.c_str(), 0600) != 0) {
        *problem = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    } else {
        made_ = true;
    }
    path_ = path; // before anything can fail: Stop removes the FIFO we made
    // Read and write: the FIFO never reads as ended between two writers.
    fifo_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fifo_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        *problem = "cannot open " + path + ": " + std::strerror(errno);
        // The message is built first, since the calls in Stop could change errno.
        Stop();
        return false;
    }
    handler_ = std::move(handler);
    // The thread uses handler_, fifo_ and wake_ without a lock, so all three must be set before it
    // starts.
    reader_ = std::thread([this] { Read(); });
    return true;
}

void ControlFifo::Stop()
{
    // False when nothing was started or Stop has already run, which makes a second call harmless.
    // The handler must not call Stop, because the thread would then join itself.
    if (reader_.joinable()) {
        const char stop = 's';
        (void)!::write(wake_[1], &stop, 1);
        // Joined before the descriptors are closed, or Read could poll a number already closed or
        // reused.
        reader_.join();
    }
    for (int* fd : {&fifo_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    if (made_) {
        ::unlink(path_.c_str());
        made_ = false;
    }
}

void ControlFifo::Read()
{
    // Keeps an unfinished line between reads, so "unpl" followed by "ug 1\n" still arrives as one
    // command.
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{fifo_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Tested before the FIFO is read, so stopping wins over commands still waiting there.
        if (fds[1].revents != 0) {
            return;
        }
        char buf[512];
        const ssize_t n = ::read(fifo_, buf, sizeof buf);
        // The FIFO is non-blocking, so a read may find nothing; the loop then goes back to
        // waiting.
        if (n <= 0) {
            continue;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            handler_(line);
        }
        // Complete lines are already gone from pending, so only an unfinished one counts towards
        // the limit.
        if (pending.size() > 4096) {
            handler_(pending.substr(0, 80) + "..."); // no newline in sight: refuse it as one line
            pending.clear();
        }
    }
}

} // namespace sim
