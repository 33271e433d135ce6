#include "DialogWindow.h"

#include "Dialog.h"
#include "DialogBuilder.h"
#include "WindowBinding.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QScreen>

DialogWindow::DialogWindow(CDialog& owner, const DialogTemplate& dialog) : owner_(owner)
{
    frameWatch_.setInterval(50);
    connect(&frameWatch_, &QTimer::timeout, this, [this] { CentreOnceFramed(); });
    setFont(DialogFont(dialog));
    const DialogUnits units(font());
    ShapeWindow(*this, dialog, units);
    firstTabStop_ = BuildControls(*this, dialog, units, [this](int id) { owner_.OnCommand(id); });
}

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

bool DialogWindow::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
        if (!centred_) {
            centred_ = true;
            CentreOnScreen();
            frameWatch_.start();
        }
        break;
    default:
        break;
    }
    return handled;
}

void DialogWindow::CentreOnceFramed()
{
    // The frame is known only some time after the window manager has framed the window,
    // and no event tells when; without a window manager it never comes.
    // The frame may still grow while the window manager decorates the window.
    const QSize frame = frameGeometry().size();
    if (frame != size() && frame != centredFrame_) {
        centredFrame_ = frame;
        CentreOnScreen();
    }
    if (++frameChecks_ == kFrameChecks) {
        frameWatch_.stop();
    }
}

void DialogWindow::CentreOnScreen()
{
    const QScreen* where = screen();
    if (!where) {
        return;
    }
    const QRect available = where->availableGeometry();
    const QSize frame = frameGeometry().size();
    move(available.x() + (available.width() - frame.width()) / 2,
         available.y() + (available.height() - frame.height()) / 2);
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
