// Preloaded ahead of umockdev's preload, in every program that talks to the
// virtual launchers: one open of a /dev node, or one close, at a time.
// umockdev 0.17 notes each emulated device's descriptor in a table that it
// changes without a lock. Two threads opening launchers at once (korvel-mqtt
// serves each launcher from a thread of its own) can lose an entry; that
// descriptor's ioctls then reach the plain file behind the node and fail
// with ENOTTY, which no kernel does. Every call goes on unchanged
// to the next definition: umockdev's, then libc's.
#define _GNU_SOURCE
#include "PreloadNext.h"
#include "UsbfsFiles.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static pthread_mutex_t table = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

static void Hold(void) { pthread_mutex_lock(&table); }
static void Release(void) { pthread_mutex_unlock(&table); }

// A fork while another thread holds the lock would leave the child's copy
// held for good. The child cannot unlock what its parent's thread holds (a
// recursive mutex knows its owner), so it starts with a fresh one.
static void Fresh(void)
{
    const pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    table = fresh;
}

__attribute__((constructor)) static void ForkSafe(void)
{
    pthread_atfork(Hold, Release, Fresh);
}

// Looked up on first use (calls can come before any constructor), and never
// under the lock: dlsym takes the loader's, which a library's constructor
// may hold while it opens or closes something.
void* PreloadNext(void** cached, const char* name)
{
    void* next = __atomic_load_n(cached, __ATOMIC_ACQUIRE);
    if (next == NULL) {
        next = dlsym(RTLD_NEXT, name);
        if (next == NULL) {
            fprintf(stderr, "korvel-sim: no %s to pass calls on to\n", name);
            abort();
        }
        __atomic_store_n(cached, next, __ATOMIC_RELEASE);
    }
    return next;
}

// Only opens umockdev notes down need the lock: a node under /dev. Anything
// else may block (a FIFO) and must not hold up the other threads.
static int Noted(const char* path)
{
    return path != NULL && strncmp(path, "/dev/", 5) == 0;
}

static void* nextClose; // umockdev's close, then libc's

// The next definition of name, with the lock taken until End when path is a
// /dev node.
static void* Begin(void** cached, const char* name, const char* path)
{
    void* next = PreloadNext(cached, name);
    if (Noted(path)) {
        PreloadNext(&nextClose, "close"); // for End, which runs under the lock
        Hold();
    }
    return next;
}

// umockdev's preload notes a descriptor even for an open that failed, under
// -1, and never lets it go: the 50th failed open of a gone node would end
// the program (fd_map_add(): overflow). Its close(-1) lets the note go; the
// kernel's close then answers EBADF, which nobody sees.
static void ForgetFailedOpen(int fd)
{
    if (fd < 0) {
        const int saved = errno;
        ((int (*)(int))nextClose)(-1);
        errno = saved;
    }
}

static void End(const char* path, int fd)
{
    if (Noted(path)) {
        ForgetFailedOpen(fd);
        Release();
    }
}

static mode_t ModeOf(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
}

#define OPEN_LIKE(name)                                                                            \
    int name(const char* path, int flags, ...)                                                    \
    {                                                                                              \
        static void* next;                                                                         \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t mode = ModeOf(flags, args);                                                   \
        va_end(args);                                                                              \
        int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))Begin(&next, #name, path); \
        UsbfsOpening(path);                                                                        \
        const int fd = real(path, flags, mode);                                                    \
        End(path, fd);                                                                             \
        return UsbfsOpened(path, flags, fd); /* may ask the emulation: never under the lock */     \
    }

OPEN_LIKE(open)
OPEN_LIKE(open64)

// The fortified forms a program built with _FORTIFY_SOURCE calls.
#define OPEN_2_LIKE(name)                                                                          \
    int name(const char* path, int flags)                                                         \
    {                                                                                              \
        static void* next;                                                                         \
        int (*real)(const char*, int) = (int (*)(const char*, int))Begin(&next, #name, path);     \
        UsbfsOpening(path);                                                                        \
        const int fd = real(path, flags);                                                          \
        End(path, fd);                                                                             \
        return UsbfsOpened(path, flags, fd);                                                       \
    }

OPEN_2_LIKE(__open_2)
OPEN_2_LIKE(__open64_2)

#define FOPEN_LIKE(name)                                                                           \
    FILE* name(const char* path, const char* mode)                                                \
    {                                                                                              \
        static void* next;                                                                         \
        FILE* (*real)(const char*, const char*) =                                                  \
            (FILE * (*)(const char*, const char*)) Begin(&next, #name, path);                      \
        FILE* file = real(path, mode);                                                             \
        End(path, 0); /* its fopen notes only what it opened */                                    \
        return file;                                                                               \
    }

FOPEN_LIKE(fopen)
FOPEN_LIKE(fopen64)

int close(int fd)
{
    int (*real)(int) = (int (*)(int))PreloadNext(&nextClose, "close");
    Hold();
    UsbfsClosing(fd);
    const int result = real(fd);
    Release();
    return result;
}

int fclose(FILE* file)
{
    static void* next;
    // Written out first, so that a full pipe never blocks with the lock held.
    fflush(file);
    int (*real)(FILE*) = (int (*)(FILE*))PreloadNext(&next, "fclose");
    Hold();
    const int result = real(file);
    Release();
    return result;
}
