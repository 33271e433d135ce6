// Whether Qt will find a display to open windows on. Asked before Qt is: without one, Qt ends
// the program with an abort and a core dump.
#pragma once

#include <string>

// Empty when the X display answers, or when Qt is to use a platform this cannot check
// (Wayland, offscreen, ...); else what is wrong, in words.
std::string MissingDisplay();
