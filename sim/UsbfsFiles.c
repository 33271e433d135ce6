// Part of libkorvel-sim-preload.so: what usbfs does with an open file that
// umockdev's preload cannot.
// - A file opened without write access gets EPERM from every ioctl, as
//   usbdev_ioctl checks FMODE_WRITE first.
// - poll() on a usbfs file is ready when the kernel's would be: POLLOUT
//   while a URB waits to be reaped, POLLHUP|POLLERR once the device is gone.
//   umockdev's node is a plain file, always ready, so a libusb 1.0 program
//   would spin. We wait instead on a FIFO the emulation keeps per file (one
//   byte while a URB is there; its writer closed at an unplug), asked for
//   with our own request on the file (sim/SimIoctl.h). select() with a usbfs
//   file in its sets goes the same way (libusb 0.1 waits on URBs with it).
// - USBDEVFS_DISCSIGNAL: the emulation is told the process to signal.
// - umockdev's preload keeps the descriptors of emulated nodes in a fixed
//   table of 50 and aborts the program at the 51st; we cannot get past it,
//   but we say so first, so that the abort is no mystery.
#define _GNU_SOURCE
#include "UsbfsFiles.h"

#include "PreloadNext.h"
#include "SimIoctl.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

// Files past this descriptor number are passed through as they are.
#define MAX_TRACKED 4096

enum { UNKNOWN = -1, GONE = -2 };

struct UsbfsFile {
    char tracked;
    char readOnly;
    int wait; // the FIFO's descriptor, UNKNOWN until asked for, GONE after an unplug
};

static struct UsbfsFile files[MAX_TRACKED];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int openFiles; // tracked, under lock

// The size of umockdev 0.17's table of emulated descriptors (fd_map).
#define UMOCKDEV_OPEN_MAX 50

static int IsUsbfsPath(const char* path)
{
    return path != NULL && strncmp(path, "/dev/bus/usb/", 13) == 0;
}

void UsbfsOpening(const char* path)
{
    if (!IsUsbfsPath(path)) {
        return;
    }
    pthread_mutex_lock(&lock);
    const int open = openFiles;
    pthread_mutex_unlock(&lock);
    if (open >= UMOCKDEV_OPEN_MAX) {
        fprintf(stderr,
                "korvel-sim: this program opens %s while it holds %d virtual USB devices open; umockdev's "
                "preload keeps at most %d open in one process and ends the program now (fd_map_add(): "
                "overflow). Close a device before opening more (sim/README.md).\n",
                path, open, UMOCKDEV_OPEN_MAX);
    }
}

static int Tracked(int fd)
{
    return fd >= 0 && fd < MAX_TRACKED && __atomic_load_n(&files[fd].tracked, __ATOMIC_ACQUIRE);
}

static int PassIoctl(int fd, unsigned long request, void* arg);

// An open fault armed for the node (the emulation keeps a mark while one
// is): open() fails as the emulation says. umockdev has no way to fail it.
static int Refused(const char* path, int flags, int fd)
{
    const char* dir = getenv("UMOCKDEV_DIR");
    char mark[4096];
    if (dir == NULL || snprintf(mark, sizeof mark, "%s" KORVEL_SIM_OPEN_FAULT_MARK "%s", dir, path + 13) >=
                           (int)sizeof mark) {
        return 0;
    }
    char* slash = strrchr(mark, '/');
    *slash = '.';
    if (access(mark, F_OK) != 0) {
        return 0;
    }
    int mode = flags;
    const int saved = errno;
    if (PassIoctl(fd, KORVEL_SIM_OPEN_CHECK, &mode) == 0) {
        errno = saved;
        return 0;
    }
    return errno == ENOTTY ? 0 : errno;
}

int UsbfsOpened(const char* path, int flags, int fd)
{
    if (fd < 0 || !IsUsbfsPath(path)) {
        return fd;
    }
    const int refused = Refused(path, flags, fd);
    if (refused != 0) {
        close(fd);
        errno = refused;
        return -1;
    }
    if (fd >= MAX_TRACKED) {
        return fd;
    }
    pthread_mutex_lock(&lock);
    openFiles += files[fd].tracked ? 0 : 1;
    files[fd].readOnly = (flags & O_ACCMODE) == O_RDONLY;
    files[fd].wait = UNKNOWN;
    __atomic_store_n(&files[fd].tracked, 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&lock);
    return fd;
}

void UsbfsClosing(int fd)
{
    if (!Tracked(fd)) {
        return;
    }
    pthread_mutex_lock(&lock);
    openFiles -= files[fd].tracked ? 1 : 0;
    __atomic_store_n(&files[fd].tracked, 0, __ATOMIC_RELEASE);
    if (files[fd].wait >= 0) {
        syscall(SYS_close, files[fd].wait); // not one of umockdev's
    }
    files[fd].wait = UNKNOWN;
    pthread_mutex_unlock(&lock);
}

static int PassIoctl(int fd, unsigned long request, void* arg)
{
    static void* next;
    int (*real)(int, unsigned long, ...) = (int (*)(int, unsigned long, ...))PreloadNext(&next, "ioctl");
    return real(fd, request, arg);
}

// Our request: tells the emulation the process and opens the file's FIFO.
// The FIFO's descriptor, GONE for a device unplugged, UNKNOWN when the file
// is not one of the emulation's.
static int Attach(int fd)
{
    struct korvel_sim_attach attach;
    memset(&attach, 0, sizeof attach);
    attach.pid = getpid();
    const int saved = errno;
    if (PassIoctl(fd, KORVEL_SIM_ATTACH, &attach) != 0) {
        const int result = errno == ENODEV ? GONE : UNKNOWN;
        errno = saved;
        return result;
    }
    attach.wait_path[sizeof attach.wait_path - 1] = '\0';
    const int wait = (int)syscall(SYS_openat, AT_FDCWD, attach.wait_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    errno = saved;
    return wait >= 0 ? wait : UNKNOWN;
}

// The file's FIFO, asked for on first use.
static int WaitOf(int fd)
{
    pthread_mutex_lock(&lock);
    int wait = files[fd].wait;
    pthread_mutex_unlock(&lock);
    if (wait != UNKNOWN) {
        return wait;
    }
    wait = Attach(fd);
    pthread_mutex_lock(&lock);
    if (files[fd].wait == UNKNOWN && Tracked(fd)) {
        files[fd].wait = wait;
    } else if (wait >= 0) {
        syscall(SYS_close, wait); // another thread was first
        wait = files[fd].wait;
    }
    pthread_mutex_unlock(&lock);
    return wait;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (Tracked(fd)) {
        if (files[fd].readOnly) {
            errno = EPERM;
            return -1;
        }
        if ((request & 0xffff) == (USBDEVFS_DISCSIGNAL & 0xffff)) {
            WaitOf(fd); // the emulation learns whom to signal
        }
    }
    return PassIoctl(fd, request, arg);
}

int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    static void* next;
    int (*real)(struct pollfd*, nfds_t, int) =
        (int (*)(struct pollfd*, nfds_t, int))PreloadNext(&next, "poll");
    nfds_t usbfs = 0;
    for (nfds_t i = 0; i < count; ++i) {
        usbfs += Tracked(fds[i].fd) ? 1 : 0;
    }
    if (usbfs == 0) {
        return real(fds, count, timeout);
    }
    struct pollfd stack[64];
    struct pollfd* local = count <= 64 ? stack : malloc(count * sizeof *local);
    int* mapped = calloc(count, sizeof *mapped); // 1: waits on the FIFO, 2: gone
    if (local == NULL || mapped == NULL) {
        if (local != stack) {
            free(local);
        }
        free(mapped);
        return real(fds, count, timeout);
    }
    int gone = 0;
    for (nfds_t i = 0; i < count; ++i) {
        local[i] = fds[i];
        if (!Tracked(fds[i].fd)) {
            continue;
        }
        const int wait = WaitOf(fds[i].fd);
        if (wait >= 0) {
            local[i].fd = wait;
            local[i].events = POLLIN;
            mapped[i] = 1;
        } else if (wait == GONE) {
            local[i].fd = -1; // poll skips it
            mapped[i] = 2;
            gone = 1;
        }
    }
    int ready = real(local, count, gone ? 0 : timeout);
    if (ready >= 0) {
        ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            short revents = local[i].revents;
            if (mapped[i] != 0) {
                const short hangup = mapped[i] == 2 || (revents & (POLLHUP | POLLERR)) != 0;
                revents = hangup ? (POLLHUP | POLLERR) : 0;
                if ((local[i].revents & POLLIN) != 0 && !files[fds[i].fd].readOnly) {
                    revents |= fds[i].events & (POLLOUT | POLLWRNORM);
                }
            }
            fds[i].revents = revents;
            ready += revents != 0 ? 1 : 0;
        }
    }
    if (local != stack) {
        free(local);
    }
    free(mapped);
    return ready;
}

// select() as poll() answers it, when a usbfs file is among its sets.
int select(int count, fd_set* readable, fd_set* writable, fd_set* exceptional, struct timeval* timeout)
{
    static void* next;
    int (*real)(int, fd_set*, fd_set*, fd_set*, struct timeval*) =
        (int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*))PreloadNext(&next, "select");
    int usbfs = 0;
    for (int fd = 0; fd < count && fd < FD_SETSIZE; ++fd) {
        const int wanted = (readable != NULL && FD_ISSET(fd, readable)) ||
                           (writable != NULL && FD_ISSET(fd, writable)) ||
                           (exceptional != NULL && FD_ISSET(fd, exceptional));
        usbfs += wanted && Tracked(fd) ? 1 : 0;
    }
    if (usbfs == 0) {
        return real(count, readable, writable, exceptional, timeout);
    }
    struct pollfd* fds = calloc((size_t)count, sizeof *fds);
    if (fds == NULL) {
        return real(count, readable, writable, exceptional, timeout);
    }
    nfds_t used = 0;
    for (int fd = 0; fd < count && fd < FD_SETSIZE; ++fd) {
        short events = 0;
        events |= readable != NULL && FD_ISSET(fd, readable) ? POLLIN : 0;
        events |= writable != NULL && FD_ISSET(fd, writable) ? POLLOUT : 0;
        events |= exceptional != NULL && FD_ISSET(fd, exceptional) ? POLLPRI : 0;
        if (events != 0) {
            fds[used].fd = fd;
            fds[used].events = events;
            ++used;
        }
    }
    const int ms = timeout == NULL ? -1 : (int)(timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000);
    int ready = poll(fds, used, ms);
    if (ready >= 0) {
        ready = 0;
        for (nfds_t i = 0; i < used; ++i) {
            const int fd = fds[i].fd;
            const short got = fds[i].revents;
            if (readable != NULL && FD_ISSET(fd, readable) && (got & (POLLIN | POLLHUP | POLLERR)) == 0) {
                FD_CLR(fd, readable);
            }
            if (writable != NULL && FD_ISSET(fd, writable) && (got & (POLLOUT | POLLERR)) == 0) {
                FD_CLR(fd, writable);
            }
            if (exceptional != NULL && FD_ISSET(fd, exceptional) && (got & POLLPRI) == 0) {
                FD_CLR(fd, exceptional);
            }
            ready += (readable != NULL && FD_ISSET(fd, readable)) +
                     (writable != NULL && FD_ISSET(fd, writable)) +
                     (exceptional != NULL && FD_ISSET(fd, exceptional));
        }
        if (ready == 0 && timeout != NULL) {
            timeout->tv_sec = 0;
            timeout->tv_usec = 0;
        }
    }
    free(fds);
    return ready;
}
