#include "Application.h"

#include "Dialog.h"
#include "DialogStyle.h"
#include "DialogWindow.h"
#include "KeyMessage.h"
#include "Messages.h"
#include "Resources.h"

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    // Dialogs end their own loops; closing the last one must not end a loop outside.
    setQuitOnLastWindowClosed(false);
    setStyle(new DialogStyle);
    ApplyVersionResource();
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    const QEvent::Type type = event->type();
    // A key arrives first for the QWindow, then for the focus widget: act on the widget only.
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && receiver->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(receiver);
        MSG msg;
        if (CDialog* dialog = DialogOf(widget);
            dialog && TranslateKeyEvent(*static_cast<QKeyEvent*>(event), msg)) {
            msg.hwnd = reinterpret_cast<HWND>(widget);
            if (dialog->PreTranslateMessage(&msg)) {
                event->accept();
                return true;
            }
            // Alt+F4 closes the window whichever control has the focus, as the close box does.
            if (msg.message == WM_SYSKEYDOWN && msg.wParam == VK_F4) {
                widget->window()->close();
                return true;
            }
        }
    }
    return QApplication::notify(receiver, event);
}
