// The control panel: a pad of picture buttons that move, stop and fire the
// launcher chosen in the list, or all of them.
#pragma once

#include "ComboBox.h"
#include "Dialog.h"
#include "MessageMap.h"
#include "resource.h"

// A launcher index the library ignores: sent while nothing is chosen.
constexpr int TARGET_NONE = 1337;

class CLauncherDlg : public CDialog {
public:
    explicit CLauncherDlg(CWnd* pParent = nullptr);

    // Overrides, in the order the source defines them.
protected:
    void DoDataExchange(CDataExchange* pDX) override;

public:
    // The keypad drives the buttons; Enter and Escape stay with the focused control.
    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    BOOL OnInitDialog() override;

    int GetTargetIndex();

    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnLeftUp();
    void OnUp();
    void OnRightUp();
    void OnLeft();
    void OnRight();
    void OnLeftDown();
    void OnDown();
    void OnRightDown();
    void OnStop();
    void OnFire();
    void OnAllDevices();

    DECLARE_MESSAGE_MAP()

private:
    CComboBox m_launcherList;
    int m_allDevices;
    HICON m_hIcon;
};
