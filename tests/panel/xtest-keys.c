/* xtest-keys: presses physical keys by X key code through XTEST.
 *
 * xdotool types keysyms and toggles Num Lock behind the caller's back to reach
 * them; tests of the keypad need the raw key and a known Num Lock state.
 *
 *   xtest-keys numlock on|off     set Num Lock (by tapping its key when needed)
 *   xtest-keys repeat             auto-repeat on: 300 ms delay, 25 per second
 *   xtest-keys tap CODE           press and release
 *   xtest-keys hold CODE MS WIN   press, hold MS milliseconds, release; prints the
 *                                 key presses and releases window WIN received
 */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

enum { kNumLockCode = 77 };

static void Key(Display* display, unsigned code, Bool press)
{
    XTestFakeKeyEvent(display, code, press, CurrentTime);
    XSync(display, False);
}

static int NumLockIsOn(Display* display)
{
    XkbStateRec state;
    XkbGetState(display, XkbUseCoreKbd, &state);
    return (state.locked_mods & XkbKeysymToModifiers(display, XK_Num_Lock)) != 0;
}

static double Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

/* Counts key events of code on the selected window until the deadline. */
static void Watch(Display* display, unsigned code, double until, int* presses, int* releases)
{
    const int fd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if ((event.type == KeyPress || event.type == KeyRelease) && event.xkey.keycode == code) {
                ++*(event.type == KeyPress ? presses : releases);
            }
        }
        const double left = until - Now();
        if (left <= 0) {
            return;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        struct timeval wait = {(time_t)left, (suseconds_t)((left - (time_t)left) * 1e6)};
        select(fd + 1, &readable, NULL, NULL, &wait);
    }
}

static int Usage(void)
{
    fprintf(stderr, "usage: xtest-keys numlock on|off | repeat | tap CODE | hold CODE MS WINDOW\n");
    return 2;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        return Usage();
    }
    Display* display = XOpenDisplay(NULL);
    int event, error, major, minor;
    if (!display || !XTestQueryExtension(display, &event, &error, &major, &minor)) {
        fprintf(stderr, "xtest-keys: no X display with XTEST\n");
        return 1;
    }
    const char* command = argv[1];
    if (strcmp(command, "numlock") == 0 && argc == 3) {
        const int wanted = strcmp(argv[2], "on") == 0;
        if (NumLockIsOn(display) != wanted) {
            Key(display, kNumLockCode, True);
            Key(display, kNumLockCode, False);
        }
        return NumLockIsOn(display) == wanted ? 0 : 1;
    }
    if (strcmp(command, "repeat") == 0) {
        XAutoRepeatOn(display);
        XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 300, 40);
        XSync(display, False);
        return 0;
    }
    if (strcmp(command, "tap") == 0 && argc == 3) {
        const unsigned code = (unsigned)strtoul(argv[2], NULL, 0);
        Key(display, code, True);
        Key(display, code, False);
        return 0;
    }
    if (strcmp(command, "hold") == 0 && argc == 5) {
        const unsigned code = (unsigned)strtoul(argv[2], NULL, 0);
        const double seconds = strtod(argv[3], NULL) / 1000.0;
        const Window window = (Window)strtoul(argv[4], NULL, 0);
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
        XSync(display, False);
        int presses = 0, releases = 0;
        Key(display, code, True);
        Watch(display, code, Now() + seconds, &presses, &releases);
        Key(display, code, False);
        Watch(display, code, Now() + 0.3, &presses, &releases);
        printf("presses %d releases %d\n", presses, releases);
        return 0;
    }
    return Usage();
}
