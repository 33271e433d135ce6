/*
 * Runs a dialog from its template to its end code: DoModal creates the window, waits in its loop
 * and destroys it. EndDialog only records the result, hides the window and stops the loop, so the
 * window outlives the handler that ended it. Button clicks and the dialog keys meet in OnCommand,
 * where the message map is asked before OnOK or OnCancel.
 */
#include "Dialog.h"

#include "DialogWindow.h"
#include "Resources.h"
#include "WindowBinding.h"

#include <QAbstractButton>
#include <QPushButton>

CDialog::CDialog(UINT templateId, CWnd* parent) : templateId_(templateId), parent_(parent) {}

CDialog::~CDialog()
{
    // Members bound to controls are gone by now; only the window is left to drop.
    window_.reset();
}

void CDialog::Create()
{
    // Reset here, so that the same object can be run again.
    ended_ = false;
    result_ = -1;
    window_ = std::make_unique<DialogWindow>(*this, LoadDialogTemplate(templateId_));
    if (QWidget* owner = parent_ ? WindowBinding::Widget(*parent_) : nullptr) {
        // Stays a window of its own, kept above its owner.
        window_->setParent(owner, window_->windowFlags());
    }
    // Must come before OnInitDialog, whose data exchange looks up controls through this object.
    WindowBinding::Attach(*this, window_.get());
    const BOOL focusFirstTabStop = OnInitDialog();
    window_->show();
    // FALSE from OnInitDialog leaves the focus where it is.
    if (focusFirstTabStop && window_->FirstTabStop()) {
        window_->FirstTabStop()->setFocus(Qt::TabFocusReason);
    }
    window_->activateWindow();
}

void CDialog::Destroy()
{
    if (!window_) {
        return;
    }
    // Bound members let go of their widgets while these still exist; dropping the window deletes
    // them.
    window_->ReleaseBound();
    WindowBinding::Attach(*this, nullptr);
    window_.reset();
}

INT_PTR CDialog::DoModal()
{
    Create();
    // An EndDialog during OnInitDialog finds no loop to stop, so entering one now would wait for
    // an end already past.
    if (!ended_) {
        window_->RunModalLoop();
    }
    Destroy();
    return result_;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message != WM_KEYDOWN || !window_) {
        return FALSE;
    }
    // The dialog keys act only while the focus is in the dialog itself, not in an open drop-down list.
    auto* target = reinterpret_cast<QWidget*>(pMsg->hwnd);
    if (target && target->window() != window_.get()) {
        return FALSE;
    }
    if (pMsg->wParam == VK_RETURN) {
        OnCommand(IDOK);
        return TRUE;
    }
    if (pMsg->wParam == VK_ESCAPE) {
        OnCommand(IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

void CDialog::EndDialog(int result)
{
    result_ = result;
    ended_ = true;
    if (window_) {
        // EndDialog also runs when the window was destroyed from outside; there is nothing to hide
        // then.
        if (!window_->Destroyed()) {
            window_->hide();
        }
        window_->ExitModalLoop();
    }
}

void CDialog::OnOK()
{
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::OnCommand(int id)
{
    // A handler in the message map replaces the default, even for IDOK and IDCANCEL.
    if (WindowBinding::Dispatch(*this, WM_COMMAND, BN_CLICKED, id)) {
        return;
    }
    if (id == IDOK) {
        OnOK();
    } else if (id == IDCANCEL) {
        OnCancel();
    }
}

void CDialog::OnPaintMessage()
{
    if (!WindowBinding::Dispatch(*this, WM_PAINT)) {
        OnPaint();
    }
}
