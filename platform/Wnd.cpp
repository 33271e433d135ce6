/*
 * Each CWnd wraps a QWidget it points to but does not own, and the methods that need one answer 0,
 * FALSE or null while none is attached. Messages enter through SendMessage, which handles a fixed
 * set directly; WM_QUERYDRAGICON alone is first offered to the message map through
 * WindowBinding::Dispatch and FindMessageEntry. Control ids are kept as a property on the widget,
 * which is how GetDlgItem finds a child and wraps it. The wrappers stay in items_, so they live as
 * long as their parent.
 */
#include "Wnd.h"

#include "DeviceContext.h"
#include "MessageMap.h"
#include "Resources.h"
#include "WindowBinding.h"

#include <QAbstractButton>
#include <QVariant>

namespace {

const char* const kControlIdProperty = "controlId";

// Both pixmaps go into one QIcon, from which Qt picks by size. Null handles are skipped, so two
// nulls give an empty icon.
QIcon WindowIcon(HICON big, HICON small)
{
    QIcon icon;
    for (HICON each : {big, small}) {
        if (each) {
            icon.addPixmap(QPixmap::fromImage(each->image));
        }
    }
    return icon;
}

} // namespace

const CWnd CWnd::wndTopMost;

CWnd::~CWnd() = default;

int ControlId(const QWidget* widget)
{
    const QVariant id = widget->property(kControlIdProperty);
    // An unset property would convert to 0, which could be a real id, so validity is tested first.
    return id.isValid() ? id.toInt() : -1;
}

void SetControlId(QWidget* widget, int id)
{
    widget->setProperty(kControlIdProperty, id);
}

const MessageMap* CWnd::GetThisMessageMap()
{
    static const MessageMapEntry entries[] = {{0, 0, 0, HandlerSignature::End, nullptr, nullptr}};
    static const MessageMap map = {nullptr, entries};
    return &map;
}

const MessageMap* CWnd::GetMessageMap() const
{
    return GetThisMessageMap();
}

const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, UINT code, int id)
{
    // The class's own entries come before those of its bases, so a derived class's entry hides a
    // base's for the same message.
    for (; map != nullptr; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* entry = map->entries; entry->signature != HandlerSignature::End;
             ++entry) {
            // Code and id count only for WM_COMMAND; any other message matches on its number
            // alone, whatever Dispatch was given for them.
            if (entry->message == message &&
                (message != WM_COMMAND || (entry->code == code && entry->id == id))) {
                return entry;
            }
        }
    }
    return nullptr;
}

bool WindowBinding::Dispatch(CWnd& wnd, UINT message, UINT code, int id, LRESULT* result)
{
    const MessageMapEntry* entry = FindMessageEntry(wnd.GetMessageMap(), message, code, id);
    if (!entry) {
        return false;
    }
    switch (entry->signature) {
    case HandlerSignature::Void:
        (wnd.*entry->handler)();
        break;
    case HandlerSignature::ReturnsCursor: {
        const HCURSOR cursor = (wnd.*entry->cursorHandler)();
        // The handler has run either way; without a result pointer only its answer is dropped.
        if (result) {
            *result = reinterpret_cast<LRESULT>(cursor);
        }
        break;
    }
    case HandlerSignature::End:
        return false;
    }
    return true;
}

CWnd* CWnd::GetDlgItem(int id) const
{
    // A repeated call must return the same wrapper, since the wrapper remembers the image set
    // through BM_SETIMAGE.
    auto known = items_.find(id);
    if (known != items_.end()) {
        return known->second.get();
    }
    if (!widget_) {
        return nullptr;
    }
    // The search covers all descendants, not just direct children. A miss is not remembered, so a
    // control added later is still found.
    for (QWidget* child : widget_->findChildren<QWidget*>()) {
        if (ControlId(child) == id) {
            auto item = std::make_unique<CWnd>();
            item->widget_ = child;
            return items_.emplace(id, std::move(item)).first->second.get();
        }
    }
    return nullptr;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!widget_) {
        return 0;
    }
    switch (message) {
    case WM_SETICON: {
        // Any wParam other than ICON_BIG selects the small slot. The icon is rebuilt from both
        // slots, so setting one keeps the other.
        HICON& slot = wParam == ICON_BIG ? bigIcon_ : smallIcon_;
        const HICON previous = slot;
        slot = reinterpret_cast<HICON>(lParam);
        widget_->setWindowIcon(WindowIcon(bigIcon_, smallIcon_));
        return reinterpret_cast<LRESULT>(previous);
    }
    case BM_SETIMAGE: {
        auto* button = qobject_cast<QAbstractButton*>(widget_);
        // image_ is left alone here, so a refused call does not disturb what the next one returns
        // as previous.
        if (!button || wParam != IMAGE_ICON) {
            return 0;
        }
        const HICON previous = image_;
        image_ = reinterpret_cast<HICON>(lParam);
        button->setIcon(IconOf(image_));
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_ICONERASEBKGND: {
        auto* dc = reinterpret_cast<DeviceContext*>(wParam);
        if (dc) {
            dc->painter.fillRect(widget_->rect(), widget_->palette().window());
        }
        return 1;
    }
    case WM_QUERYDRAGICON: {
        LRESULT icon = 0;
        // OnQueryDragIcon is not virtual, so a derived class's version is reached only through its
        // map entry; the direct call is the default.
        if (!WindowBinding::Dispatch(*this, WM_QUERYDRAGICON, 0, 0, &icon)) {
            icon = reinterpret_cast<LRESULT>(OnQueryDragIcon());
        }
        return icon;
    }
    case WM_CLOSE:
        widget_->close();
        return 0;
    default:
        return 0;
    }
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    if (!widget_) {
        return FALSE;
    }
    if (insertAfter == &wndTopMost && !(widget_->windowFlags() & Qt::WindowStaysOnTopHint)) {
        // Changing the flags of a shown window hides it; show it again where it was.
        const bool shown = widget_->isVisible();
        widget_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (shown) {
            widget_->show();
        }
    }
    if (!(flags & SWP_NOMOVE)) {
        widget_->move(x, y);
    }
    if (!(flags & SWP_NOSIZE)) {
        widget_->resize(cx, cy);
    }
    return TRUE;
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    if (!widget_) {
        return FALSE;
    }
    // Read before the change, because the return value tells the earlier state: TRUE when the
    // widget was disabled.
    const bool wasDisabled = !widget_->isEnabled();
    widget_->setEnabled(enable != FALSE);
    return wasDisabled ? TRUE : FALSE;
}

BOOL CWnd::IsIconic() const
{
    return widget_ && widget_->isMinimized() ? TRUE : FALSE;
}

void CWnd::GetClientRect(CRect* rect) const
{
    if (rect) {
        *rect = widget_ ? CRect(0, 0, widget_->width(), widget_->height()) : CRect();
    }
}

void CWnd::OnPaint()
{
    // Qt paints the window's background and its controls itself.
}

HCURSOR CWnd::OnQueryDragIcon()
{
    return nullptr;
}
