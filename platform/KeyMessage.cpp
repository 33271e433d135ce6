/*
 * Turns a Qt key event into a virtual-key code and that into a key message. The keypad flag picks
 * one of two tables, and both fall back to the navigation keys, where 0 means no code.
 * TranslateKeyEvent settles every refusal before it writes, so a false result leaves msg
 * untouched.
 */
#include "KeyMessage.h"

namespace {

// Keypad keys with Num Lock off keep their navigation meaning.
WPARAM NavigationKey(int key)
{
    switch (key) {
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Delete:
        return VK_DELETE;
    case Qt::Key_Clear:
        return VK_CLEAR; // keypad 5 with Num Lock off
    default:
        return 0;
    }
}

// Qt gives keypad digits the same key values as the main row, so only the keypad flag leads here:
// 7 becomes VK_NUMPAD7 (0x67). With Num Lock off the same key arrives as Key_Home and goes on to
// NavigationKey.
WPARAM KeypadKey(int key)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return VK_NUMPAD0 + static_cast<WPARAM>(key - Qt::Key_0);
    }
    switch (key) {
    case Qt::Key_Asterisk:
        return VK_MULTIPLY;
    case Qt::Key_Plus:
        return VK_ADD;
    case Qt::Key_Minus:
        return VK_SUBTRACT;
    // The keypad's decimal key types a period or a comma depending on the keyboard layout.
    case Qt::Key_Period:
    case Qt::Key_Comma:
        return VK_DECIMAL;
    case Qt::Key_Slash:
        return VK_DIVIDE;
    case Qt::Key_Enter:
        return VK_RETURN;
    default:
        return NavigationKey(key);
    }
}

WPARAM MainKey(int key)
{
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
        return static_cast<WPARAM>(key); // Qt's codes are the ASCII codes here
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        // Both number ranges are consecutive: F4 gives 0x70 + 3 = 0x73, VK_F4.
        return VK_F1 + static_cast<WPARAM>(key - Qt::Key_F1);
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as a key of its own; here it is the Tab key again, and the Shift is not
    // part of the code.
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
        return VK_MENU;
    case Qt::Key_Pause:
        return VK_PAUSE;
    case Qt::Key_CapsLock:
        return VK_CAPITAL;
    case Qt::Key_NumLock:
        return VK_NUMLOCK;
    default:
        return NavigationKey(key);
    }
}

} // namespace

WPARAM VirtualKeyOf(const QKeyEvent& event)
{
    // Decided from the key and the keypad flag alone: native codes are 0 under QtTest.
    return event.modifiers() & Qt::KeypadModifier ? KeypadKey(event.key()) : MainKey(event.key());
}

bool TranslateKeyEvent(const QKeyEvent& event, MSG& msg)
{
    const bool press = event.type() == QEvent::KeyPress;
    if (!press && (event.type() != QEvent::KeyRelease || event.isAutoRepeat())) {
        return false;
    }
    const WPARAM key = VirtualKeyOf(event);
    if (key == 0) {
        return false;
    }
    const bool alt = event.modifiers() & Qt::AltModifier;
    // hwnd is not filled in here; addressing the message is left to the caller.
    msg.message = press ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    msg.wParam = key;
    msg.lParam = 1; // repeat count
    if (alt) {
        msg.lParam |= KF_ALTDOWN_BIT;
    }
    // The bit says that the key was down before this message, which holds for every release as
    // well as for repeats. Without Alt, a first press has lParam 1, and its release has 1 plus
    // bits 30 and 31.
    if (!press || event.isAutoRepeat()) {
        msg.lParam |= KF_REPEAT_BIT;
    }
    if (!press) {
        msg.lParam |= KF_UP_BIT;
    }
    return true;
}
