/* xfirstpaint: starts a program and reports when its first top-level window
 * is mapped and when the program first paints into it (the first damage
 * after the server's own on mapping), then its resident memory once idle.
 *   xfirstpaint PROGRAM [ARGS...]   prints "<ms to first paint> <RSS KiB> <ms to map>"
 * With or without a window manager: each top-level window is watched from
 * its creation, as a child of the root, before a manager can reparent it.
 * XFIRSTPAINT_SHOT=FILE keeps a screenshot of the screen once idle;
 * XFIRSTPAINT_IDLE=0 ends the program at its first paint (for counting
 * instructions up to there).
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

static long ResidentKiB(pid_t pid)
{
    char path[64], line[256];
    long kib = -1;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    while (status && fgets(line, sizeof line, status)) {
        if (strncmp(line, "VmRSS:", 6) == 0) {
            kib = strtol(line + 6, NULL, 10);
        }
    }
    if (status) {
        fclose(status);
    }
    return kib;
}

static pid_t program;

/* A program that never paints, or painted before we looked, would keep us waiting. */
static void GiveUp(int signal)
{
    (void)signal;
    static const char message[] = "xfirstpaint: no paint within 30 s\n";
    (void)!write(2, message, sizeof message - 1);
    if (program > 0) {
        kill(program, SIGTERM);
    }
    _exit(1);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: xfirstpaint PROGRAM [ARGS...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    int damageEvent = 0, damageError = 0;
    if (!display || !XDamageQueryExtension(display, &damageEvent, &damageError)) {
        fprintf(stderr, "xfirstpaint: no X display with the DAMAGE extension\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    const char* idleText = getenv("XFIRSTPAINT_IDLE");
    const int idle = idleText == NULL || strcmp(idleText, "0") != 0;
    const char* shot = getenv("XFIRSTPAINT_SHOT");

    const double start = Now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    program = pid;
    signal(SIGALRM, GiveUp);
    alarm(120); /* under callgrind a start takes some seconds */
    double mapped = -1, painted = -1;
    while (painted < 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify && event.xcreatewindow.parent == root &&
            !event.xcreatewindow.override_redirect) {
            /* Its own map, wherever a window manager puts it. */
            XSelectInput(display, event.xcreatewindow.window, StructureNotifyMask);
        } else if (event.type == MapNotify && event.xmap.event == event.xmap.window &&
                   !event.xmap.override_redirect && mapped < 0) {
            mapped = Now() - start;
            XDamageCreate(display, event.xmap.window, XDamageReportRawRectangles);
            XSync(display, False);
            /* What the server reports at once is the window's exposure on mapping, drawn by the
             * server before the program has even heard of it: not the program's paint. */
            while (XPending(display)) {
                XNextEvent(display, &event);
            }
        } else if (event.type == damageEvent + XDamageNotify && mapped >= 0) {
            painted = Now() - start;
        }
    }
    alarm(0);
    long rss = -1;
    if (idle) {
        usleep(1500 * 1000); /* idle: what the window costs while it waits for the user */
        rss = ResidentKiB(pid);
        if (shot != NULL) {
            char command[512];
            snprintf(command, sizeof command, "import -window root '%s' 2>/dev/null", shot);
            (void)!system(command);
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    printf("%.1f %ld %.1f\n", painted, rss, mapped);
    return 0;
}
