#include "DialogWindow.h"

#include "Dialog.h"
#include "DialogBuilder.h"
#include "WindowBinding.h"
#include "X11Window.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QScreen>

DialogWindow::DialogWindow(CDialog& owner, const DialogTemplate& dialog)
    : owner_(owner), resizable_(dialog.Has("thickframe")), maximizable_(dialog.Has("maximizebox"))
{
    setFont(DialogFont(dialog));
    const DialogUnits units(font());
    ShapeWindow(*this, dialog, units);
    firstTabStop_ = BuildControls(*this, dialog, units, [this](int id) { owner_.OnCommand(id); });
}

DialogWindow::~DialogWindow() = default;

void DialogWindow::RunModalLoop()
{
    QEventLoop loop;
    loop_ = &loop;
    loop.exec(QEventLoop::DialogExec);
    loop_ = nullptr;
}

void DialogWindow::ExitModalLoop()
{
    if (loop_) {
        loop_->exit();
    }
}

void DialogWindow::ReleaseBound()
{
    for (CWnd* member : bound_) {
        WindowBinding::Attach(*member, nullptr);
    }
    bound_.clear();
}

bool DialogWindow::Destroyed() const
{
    return x11_ && x11_->Destroyed();
}

bool DialogWindow::event(QEvent* event)
{
    // Where the window goes back to when the window manager has changed its state unasked.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        windowState() == Qt::WindowNoState && (resizable_ || size() == minimumSize())) {
        normalGeometry_ = geometry();
    }
    // Before Qt maps the window: placed and described before the window manager sees it.
    if (event->type() == QEvent::Show && !shown_) {
        shown_ = true;
        PrepareFirstShow();
    }
    return QWidget::event(event);
}

void DialogWindow::PrepareFirstShow()
{
    // The focus frame shows from the start, not only once Tab has been pressed. Set here, since
    // a change of the window flags drops it.
    setAttribute(Qt::WA_KeyboardFocusChange);
    X11Window::Handlers handlers;
    handlers.frameChanged = [this](const QMargins& frame) { FrameAnnounced(frame); };
    // Closing it from outside, as closing it does.
    handlers.destroyed = [this] { owner_.EndDialog(IDCANCEL); };
    x11_ = X11Window::Watch(*this, std::move(handlers));
    if (!x11_) {
        // Elsewhere Qt knows the frame itself.
        const QRect inner = geometry();
        const QRect outer = frameGeometry();
        CentreOnScreen(QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                                outer.right() - inner.right(), outer.bottom() - inner.bottom()));
        return;
    }
    if (!resizable_) {
        x11_->ForbidResizing(maximizable_);
    }
    // The frame is the window manager's; it says how large once asked, or once it frames the
    // window. Until then the window is placed as if it had none.
    x11_->RequestFrameExtents();
    CentreOnScreen({});
}

void DialogWindow::FrameAnnounced(const QMargins& frame)
{
    // A manager announces the frame when asked and again when it frames the window; only the
    // second comes after its own placement. Later a new frame moves the window only while it is
    // still where it was put; a frame for a state refused (fullscreen: none) never does, and
    // the manager may announce that one before the state itself.
    const bool placing = frameAnnouncements_ < 2;
    ++frameAnnouncements_;
    if (windowState() != Qt::WindowNoState || (!placing && frame.isNull())) {
        return;
    }
    if (placing || (frame != centredFrame_ && geometry().topLeft() == centredAt_)) {
        CentreOnScreen(frame);
    }
}

void DialogWindow::CentreOnScreen(const QMargins& frame)
{
    const QScreen* where = screen();
    if (!where) {
        return;
    }
    const QRect available = where->availableGeometry();
    const QSize outer = size().grownBy(frame);
    // The client area's place, which the window manager keeps whatever frame it adds.
    const QPoint client(available.x() + (available.width() - outer.width()) / 2 + frame.left(),
                        available.y() + (available.height() - outer.height()) / 2 + frame.top());
    setGeometry(QRect(client, size()));
    centredFrame_ = frame;
    centredAt_ = client;
}

void DialogWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) {
        return;
    }
    // A fixed-size dialog stays its size, whatever the window manager offers.
    Qt::WindowStates refused;
    if (!resizable_) {
        refused |= Qt::WindowFullScreen;
    }
    if (!maximizable_) {
        refused |= Qt::WindowMaximized;
    }
    if (windowState() & refused) {
        setWindowState(windowState() & ~refused);
        // The window manager's own idea of where it was can be the fullscreen place.
        if (normalGeometry_.isValid()) {
            setGeometry(normalGeometry_);
        }
    }
}

void DialogWindow::paintEvent(QPaintEvent*)
{
    owner_.OnPaintMessage();
}

void DialogWindow::closeEvent(QCloseEvent* event)
{
    // The close box, the system menu and Alt+F4 all mean Cancel; the dialog ends itself.
    event->ignore();
    owner_.OnCancel();
}

CDialog* DialogOf(QWidget* widget)
{
    // A drop-down list is a top-level popup, but still a child of its combo box.
    for (QWidget* each = widget; each; each = each->parentWidget()) {
        if (auto* window = dynamic_cast<DialogWindow*>(each)) {
            return &window->Owner();
        }
    }
    return nullptr;
}

DialogWindow* DialogWindowOf(const CWnd& wnd)
{
    return dynamic_cast<DialogWindow*>(WindowBinding::Widget(wnd));
}
