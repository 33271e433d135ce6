/* The usbfs files a program under the emulation holds, as our preload
 * (sim/UsbfsFiles.c) keeps them: called from the open and close wrappers. */
#ifndef KORVEL_SIM_USBFS_FILES_H
#define KORVEL_SIM_USBFS_FILES_H

/* path is about to be opened: says so when umockdev's preload cannot take it. */
void UsbfsOpening(const char* path);
/* fd was just opened at path with flags: fd, or -1 with errno when an open
 * fault armed in the emulation refuses it. */
int UsbfsOpened(const char* path, int flags, int fd);
/* fd is about to be closed. */
void UsbfsClosing(int fd);

#endif
