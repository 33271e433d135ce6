// Korvel: steers the USB launcher turrets attached to this machine.
//
// Every movement call enumerates the USB devices afresh, picks the launcher(s)
// the index names and sends one command to each; nothing is kept between calls
// and nothing is reported back. Movements go on until a BewegungSTOP.
#pragma once

#if defined(KORVEL_BUILDING)
#define KORVEL_EXPORT __attribute__((visibility("default")))
#else
#define KORVEL_EXPORT
#endif

// Launcher index: 0..MAX_LAUNCHERS-1 is the n-th launcher in enumeration
// order, TARGET_ALL every launcher; any other value makes a call do nothing.
constexpr int MAX_LAUNCHERS = 128;
constexpr int TARGET_ALL = -1;

KORVEL_EXPORT void BewegungLO(int index);    // left and up
KORVEL_EXPORT void BewegungO(int index);     // up
KORVEL_EXPORT void BewegungRO(int index);    // right and up
KORVEL_EXPORT void BewegungL(int index);     // left
KORVEL_EXPORT void BewegungR(int index);     // right
KORVEL_EXPORT void BewegungLU(int index);    // left and down
KORVEL_EXPORT void BewegungU(int index);     // down
KORVEL_EXPORT void BewegungRU(int index);    // right and down
KORVEL_EXPORT void BewegungSTOP(int index);  // stop every motion
KORVEL_EXPORT void BewegungFEUER(int index); // fire one shot

// Number of launchers attached right now.
KORVEL_EXPORT int LauncherCount();
