// The Qt window of a CDialog: its controls from the template, its modal loop,
// and the platform's default handling of closing, painting and placement.
#pragma once

#include "DialogTemplate.h"

#include <QMargins>
#include <QWidget>

#include <memory>
#include <vector>

class CDialog;
class CWnd;
class QEventLoop;
class X11Window;

class DialogWindow : public QWidget {
public:
    DialogWindow(CDialog& owner, const DialogTemplate& dialog);
    ~DialogWindow() override;

    CDialog& Owner() const { return owner_; }
    // The first control with a tab stop, in template order.
    QWidget* FirstTabStop() const { return firstTabStop_; }

    void RunModalLoop();
    void ExitModalLoop();
    // True once another client has destroyed the window behind this one.
    bool Destroyed() const;

    // Members bound to controls, released with the window.
    void Bind(CWnd& member) { bound_.push_back(&member); }
    void ReleaseBound();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void PrepareFirstShow();
    void FrameAnnounced(const QMargins& frame);
    void CentreOnScreen(const QMargins& frame);

    CDialog& owner_;
    bool resizable_;
    bool maximizable_;
    QWidget* firstTabStop_ = nullptr;
    QEventLoop* loop_ = nullptr;
    bool shown_ = false;
    QRect normalGeometry_;
    int frameAnnouncements_ = 0;
    QMargins centredFrame_;
    QPoint centredAt_;
    std::unique_ptr<X11Window> x11_;
    std::vector<CWnd*> bound_;
};

// The dialog that widget belongs to, drop-down lists of its controls included; null for none.
CDialog* DialogOf(QWidget* widget);
DialogWindow* DialogWindowOf(const CWnd& wnd);
