// Whether Qt will find a display to open windows on. Asked before Qt is: without one, Qt ends
// the program with an abort and a core dump.
#pragma once

#include <string>

// The window is an X11 one (its frame, its place and staying on top go through xcb): Qt
// is told to use X11, also in a Wayland session (through XWayland), unless QT_QPA_PLATFORM
// already says what to use (offscreen, for tests).
void UseX11();

// Empty when the X display answers, or when Qt is to use a platform this cannot check
// (Wayland, offscreen, ...); else what is wrong, in words.
std::string MissingDisplay();
