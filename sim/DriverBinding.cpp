/*
 * Turns writes to two plain files into calls of act_. Start creates the files, sets up inotify and
 * a wake pipe, then starts the thread. Watch sleeps in poll until a file is closed after writing,
 * takes the text out of both through TakeLine and passes on what it finds. Stop wakes the thread
 * through the pipe, joins it and closes the descriptors.
 */
#include "DriverBinding.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>

namespace sim {

namespace {

// What was written, the file emptied again for the next write.
std::string TakeLine(const std::string& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r+")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
            text += buffer;
        }
        std::fclose(file);
    }
    if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fclose(file);
    }
    // A shell's "1-1:1.0\n" becomes "1-1:1.0"; a lone newline becomes empty, which Watch ignores.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

} // namespace

DriverBinding::~DriverBinding()
{
    Stop();
}

bool DriverBinding::Start(const std::string& driverDir, Act act)
{
    dir_ = driverDir;
    act_ = std::move(act);
    // inotify can only watch a path that exists, so the files come before the watches; O_TRUNC
    // drops text left from earlier.
    for (const char* name : {"/bind", "/unbind"}) {
        const int fd = ::open((dir_ + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0200);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Non-blocking, so the draining loop in Watch ends when the queue is empty instead of hanging
    // there.
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        return false;
    }
    for (const char* name : {"/bind", "/unbind"}) {
        ::inotify_add_watch(inotify_, (dir_ + name).c_str(), IN_CLOSE_WRITE);
    }
    watcher_ = std::thread([this] { Watch(); });
    return true;
}

void DriverBinding::Stop()
{
    if (watcher_.joinable()) {
        (void)!::write(wake_[1], "x", 1);
        // The thread polls the descriptors closed below, so it has to end first; act_ must not
        // call Stop, as a thread cannot join itself.
        watcher_.join();
    }
    for (int* fd : {&inotify_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void DriverBinding::Watch()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        // Emptying a file is a write too: read both and act on what is there.
        for (const bool bind : {false, true}) {
            const std::string name = TakeLine(dir_ + (bind ? "/bind" : "/unbind"));
            if (!name.empty()) {
                act_(name, bind);
            }
        }
        // Our own emptying raised events of its own; let them go.
        while (::read(inotify_, buffer, sizeof buffer) > 0) {
        }
    }
}

} // namespace sim
