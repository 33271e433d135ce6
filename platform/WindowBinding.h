// The layer's own access to the Qt side of its window objects.
#pragma once

#include "MessageMap.h"
#include "Wnd.h"

#include <QWidget>

struct WindowBinding {
    static QWidget* Widget(const CWnd& wnd) { return wnd.widget_; }
    static void Attach(CWnd& wnd, QWidget* widget)
    {
        wnd.widget_ = widget;
        wnd.items_.clear();
        wnd.image_ = nullptr;
    }
    static const MessageMap* Map(const CWnd& wnd) { return wnd.GetMessageMap(); }

    // Calls the handler of entry on wnd; false when wnd's map has none for the message.
    static bool Dispatch(CWnd& wnd, UINT message, UINT code = 0, int id = 0, LRESULT* result = nullptr);
};

// The id a control was created with, -1 for none.
int ControlId(const QWidget* widget);
void SetControlId(QWidget* widget, int id);
