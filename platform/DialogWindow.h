// The Qt window of a CDialog: its controls from the template, its modal loop,
// and the platform's default handling of closing, painting and placement.
#pragma once

#include "DialogTemplate.h"

#include <QTimer>
#include <QWidget>

#include <vector>

class CDialog;
class CWnd;
class QEventLoop;

class DialogWindow : public QWidget {
public:
    DialogWindow(CDialog& owner, const DialogTemplate& dialog);

    CDialog& Owner() const { return owner_; }
    // The first control with a tab stop, in template order.
    QWidget* FirstTabStop() const { return firstTabStop_; }

    void RunModalLoop();
    void ExitModalLoop();

    // Members bound to controls, released with the window.
    void Bind(CWnd& member) { bound_.push_back(&member); }
    void ReleaseBound();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CentreOnScreen();
    void CentreOnceFramed();

    CDialog& owner_;
    QWidget* firstTabStop_ = nullptr;
    QEventLoop* loop_ = nullptr;
    bool centred_ = false;
    static constexpr int kFrameChecks = 40;
    QTimer frameWatch_;
    int frameChecks_ = 0;
    QSize centredFrame_;
    std::vector<CWnd*> bound_;
};

// The dialog that widget belongs to, drop-down lists of its controls included; null for none.
CDialog* DialogOf(QWidget* widget);
DialogWindow* DialogWindowOf(const CWnd& wnd);
