/* The libc definition our preload's wrappers pass calls on to, shared by
 * sim/SerializedOpens.c and sim/UsbfsFiles.c. */
#ifndef KORVEL_SIM_PRELOAD_NEXT_H
#define KORVEL_SIM_PRELOAD_NEXT_H

/* name's next definition, looked up once into *cached; aborts when there is none. */
void* PreloadNext(void** cached, const char* name) __attribute__((visibility("hidden")));

#endif
