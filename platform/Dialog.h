// CDialog: a dialog built from a dialog template and run modally.
#pragma once

#include "DataExchange.h"
#include "MessageMap.h"
#include "Wnd.h"

#include <memory>

class DialogWindow;

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Shows the dialog and runs its message loop until it ends; returns the end code.
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    // Sees every message for the dialog and its controls before they handle it;
    // TRUE stops it there. The base does the dialog keys: Enter is OK, Escape Cancel.
    virtual BOOL PreTranslateMessage(MSG* pMsg);

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    void EndDialog(int result);

protected:
    virtual void OnOK();
    virtual void OnCancel();

private:
    friend class DialogWindow;
    friend struct DialogRun;

    void Create();
    void Destroy();
    void OnCommand(int id);
    void OnPaintMessage();

    UINT templateId_;
    CWnd* parent_;
    std::unique_ptr<DialogWindow> window_;
    bool ended_ = false;
    int result_ = -1;
};
