// CWnd: a window or a control of a dialog, and the messages it takes.
#pragma once

#include "Messages.h"
#include "Types.h"

#include <map>
#include <memory>

class QWidget;
struct MessageMap;

class CWnd {
public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    virtual ~CWnd();

    // Insert-after value of SetWindowPos that keeps a window above all others.
    static const CWnd wndTopMost;

    CWnd* GetDlgItem(int id) const;
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsIconic() const;
    void GetClientRect(CRect* rect) const;

protected:
    using Handler = void (CWnd::*)();
    virtual const MessageMap* GetMessageMap() const;
    static const MessageMap* GetThisMessageMap();

    // Default handling of the messages a message map may take over.
    void OnPaint();
    HCURSOR OnQueryDragIcon();

private:
    friend struct WindowBinding;

    QWidget* widget_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    HICON image_ = nullptr;
    mutable std::map<int, std::unique_ptr<CWnd>> items_; // wrappers handed out by GetDlgItem
};
