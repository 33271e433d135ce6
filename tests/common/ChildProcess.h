// Starting one of our programs from a test, reading what it wrote and
// turning how it ended into a status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace test {

// An execv argument list; it points into args, which must outlive it.
inline std::vector<char*> Argv(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

enum class Input { Inherited, Nothing };
// Own: a process group of its own, as a shell starts a job, so that job
// control stops it (in a group of ours the kernel may hang it up once
// nothing outside the group is left to continue it).
enum class Group { Ours, Own };

// Starts args[0] with stdout on out and stderr on err; Nothing gives it
// /dev/null as stdin, so it never waits on a terminal.
inline pid_t Spawn(std::vector<std::string> args, int out, int err, Input input = Input::Inherited,
                   Group group = Group::Ours)
{
    std::vector<char*> argv = Argv(args);
    const pid_t pid = fork();
    if (pid == 0) {
        if (group == Group::Own) {
            setpgid(0, 0);
        }
        if (input == Input::Nothing) {
            dup2(open("/dev/null", O_RDONLY), 0);
        }
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// A program whose stdout and stderr each go to a pipe of ours.
struct Piped {
    pid_t pid = -1; // -1 when it could not be started
    int out = -1;
    int err = -1;
};

inline Piped SpawnPiped(std::vector<std::string> args, Input input = Input::Inherited,
                        Group group = Group::Ours)
{
    int out[2], err[2];
    // Close-on-exec, so no other child holds a write end and keeps our reads open.
    if (pipe2(out, O_CLOEXEC) != 0) {
        return {};
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return {};
    }
    Piped child;
    child.pid = Spawn(std::move(args), out[1], err[1], input, group);
    close(out[1]);
    close(err[1]);
    if (child.pid < 0) {
        close(out[0]);
        close(err[0]);
        return {};
    }
    child.out = out[0];
    child.err = err[0];
    return child;
}

struct Captured {
    int waitStatus = -1; // as waitpid gives it; -1 when it never ran
    std::string out;
    std::string err;
};

// Reads both pipes to their end, side by side (a program that fills one
// while we wait on the other would block), then waits for the program.
inline Captured Finish(const Piped& child)
{
    Captured captured;
    pollfd fds[] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    std::string* texts[] = {&captured.out, &captured.err};
    for (int open = (child.out >= 0) + (child.err >= 0); open > 0;) {
        if (poll(fds, 2, -1) < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                texts[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1; // poll passes over it
                --open;
            }
        }
    }
    if (child.pid > 0) {
        waitpid(child.pid, &captured.waitStatus, 0);
    }
    return captured;
}

// The exit status, or 128 + N for signal N, as a shell reports it.
inline int StatusOf(int waitStatus)
{
    return WIFEXITED(waitStatus)     ? WEXITSTATUS(waitStatus)
           : WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus)
                                     : -1;
}

// A program run to its end.
struct Ran {
    int status = -1; // as StatusOf gives it; -1 when it never ran
    std::string out;
    std::string err;
};

inline Ran RunToEnd(std::vector<std::string> args, Input input = Input::Inherited)
{
    Captured captured = Finish(SpawnPiped(std::move(args), input));
    return {StatusOf(captured.waitStatus), std::move(captured.out), std::move(captured.err)};
}

} // namespace test
