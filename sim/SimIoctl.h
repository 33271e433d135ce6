/* The one request our preload sends the emulation on an open usbfs file,
 * beside the program's own: it says which process holds the file (for
 * USBDEVFS_DISCSIGNAL) and gets back the FIFO that holds a byte while a URB
 * of that file waits to be reaped, which poll() then waits on. C and C++. */
#ifndef KORVEL_SIM_IOCTL_H
#define KORVEL_SIM_IOCTL_H

#include <linux/ioctl.h>
#include <stdint.h>

struct korvel_sim_attach {
    int32_t pid;
    char wait_path[252];
};

/* A number usbfs does not use ('U' requests stop at 33). */
#define KORVEL_SIM_ATTACH _IOWR('U', 0xa0, struct korvel_sim_attach)

/* Right after an open of a node with an open fault armed, its flags: the
 * request fails with the errno open() is to fail with. Armed while
 * $UMOCKDEV_DIR/korvel-sim/open-fault.BBB.DDD exists. */
#define KORVEL_SIM_OPEN_CHECK _IOW('U', 0xa1, int)
#define KORVEL_SIM_OPEN_FAULT_MARK "/korvel-sim/open-fault."

#endif
