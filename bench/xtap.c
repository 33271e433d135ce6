/* xtap: presses a physical key by X key code through XTEST, COUNT times with
 * INTERVAL ms between presses, each held HOLD ms (default: released at once);
 * prints "press <s>" and "release <s>" on the monotonic clock.
 *   xtap CODE COUNT INTERVAL_MS [HOLD_MS]
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void Key(Display* display, unsigned code, Bool press)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    XTestFakeKeyEvent(display, code, press, CurrentTime);
    XSync(display, False);
    printf("%s %ld.%06ld\n", press ? "press" : "release", (long)now.tv_sec, now.tv_nsec / 1000);
}

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: xtap CODE COUNT INTERVAL_MS [HOLD_MS]\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "xtap: no X display\n");
        return 1;
    }
    const unsigned code = (unsigned)atoi(argv[1]);
    const int count = atoi(argv[2]);
    const int interval = atoi(argv[3]);
    const int hold = argc == 5 ? atoi(argv[4]) : 0;
    for (int i = 0; i < count; ++i) {
        Key(display, code, True);
        if (hold > 0) {
            usleep((useconds_t)hold * 1000);
        }
        Key(display, code, False);
        usleep((useconds_t)interval * 1000);
    }
    fflush(stdout);
    return 0;
}
