// Qt key events as the key messages of a window procedure.
#pragma once

#include "Messages.h"

#include <QKeyEvent>

// The virtual-key code of a Qt key event, 0 when it has none.
WPARAM VirtualKeyOf(const QKeyEvent& event);

// Fills msg with WM_KEYDOWN / WM_KEYUP (WM_SYSKEYDOWN / WM_SYSKEYUP while Alt is held).
// Every press is a key-down, auto-repeats included; a repeat's release is no key-up,
// since the key never went up. False when the event is no key message.
bool TranslateKeyEvent(const QKeyEvent& event, MSG& msg);
