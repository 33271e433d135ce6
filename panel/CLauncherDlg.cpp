/*
 * Runs the control panel: button clicks and keypad keys end up in the same handlers, and each
 * movement handler sends one library command to the target that GetTargetIndex works out at that
 * moment. The target comes from the list selection and the all-devices flag. OnInitDialog fills
 * the list in enumeration order, so a list position serves directly as launcher index.
 */
#include "CLauncherDlg.h"

#include "Korvel.h"

#include "PaintDC.h"
#include "String.h"
#include "WinApp.h"

namespace {

struct ButtonIcon {
    int button;
    unsigned icon;
};

// Pairs each pad button with its picture; OnInitDialog walks the table, so a new picture button
// needs a row here.
const ButtonIcon kButtonIcons[] = {
    {IDC_UP, IDI_UP},       {IDC_RIGHT_UP, IDI_RIGHT_UP},
    {IDC_RIGHT, IDI_RIGHT}, {IDC_RIGHT_DOWN, IDI_RIGHT_DOWN},
    {IDC_DOWN, IDI_DOWN},   {IDC_LEFT_DOWN, IDI_LEFT_DOWN},
    {IDC_LEFT, IDI_LEFT},   {IDC_LEFT_UP, IDI_LEFT_UP},
    {IDC_STOP, IDI_STOP},   {IDC_FIRE, IDI_FIRE},
};

} // namespace

CLauncherDlg::CLauncherDlg(CWnd* pParent) : CDialog(IDD_LAUNCHER_DIALOG, pParent), m_allDevices(0)
{
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

void CLauncherDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    // Ties the member to the list control, which the member needs before it can be filled or
    // queried.
    DDX_Control(pDX, IDC_LAUNCHER_LIST, m_launcherList);
    DDX_Check(pDX, IDC_ALL_DEVICES, m_allDevices);
}

// clang-format off
BEGIN_MESSAGE_MAP(CLauncherDlg, CDialog)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_LEFT_UP, OnLeftUp)
    ON_BN_CLICKED(IDC_UP, OnUp)
    ON_BN_CLICKED(IDC_RIGHT_UP, OnRightUp)
    ON_BN_CLICKED(IDC_LEFT, OnLeft)
    ON_BN_CLICKED(IDC_RIGHT, OnRight)
    ON_BN_CLICKED(IDC_LEFT_DOWN, OnLeftDown)
    ON_BN_CLICKED(IDC_DOWN, OnDown)
    ON_BN_CLICKED(IDC_RIGHT_DOWN, OnRightDown)
    ON_BN_CLICKED(IDC_STOP, OnStop)
    ON_BN_CLICKED(IDC_FIRE, OnFire)
    ON_BN_CLICKED(IDC_ALL_DEVICES, OnAllDevices)
END_MESSAGE_MAP()
// clang-format on

BOOL CLauncherDlg::PreTranslateMessage(MSG* pMsg)
{
    // Key releases and system keys such as Alt combinations go straight to the base class.
    if (pMsg->message != WM_KEYDOWN) {
        return CDialog::PreTranslateMessage(pMsg);
    }
    // Neither closes the window nor presses a button: the focused control gets them.
    if (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_ESCAPE) {
        return FALSE;
    }
    // The keypad lies like the button pad, with 0 for fire.
    struct KeypadCommand {
        WPARAM key;
        void (CLauncherDlg::*handler)();
    };
    // Member pointers let a key call the very handler its button does, so both follow the same
    // target rule.
    static const KeypadCommand kKeypad[] = {
        {VK_NUMPAD7, &CLauncherDlg::OnLeftUp},    {VK_NUMPAD8, &CLauncherDlg::OnUp},
        {VK_NUMPAD9, &CLauncherDlg::OnRightUp},   {VK_NUMPAD4, &CLauncherDlg::OnLeft},
        {VK_NUMPAD5, &CLauncherDlg::OnStop},      {VK_NUMPAD6, &CLauncherDlg::OnRight},
        {VK_NUMPAD1, &CLauncherDlg::OnLeftDown},  {VK_NUMPAD2, &CLauncherDlg::OnDown},
        {VK_NUMPAD3, &CLauncherDlg::OnRightDown}, {VK_NUMPAD0, &CLauncherDlg::OnFire},
    };
    for (const KeypadCommand& command : kKeypad) {
        if (pMsg->wParam == command.key) {
            (this->*command.handler)();
            break;
        }
    }
    // The focused control still gets the key.
    return CDialog::PreTranslateMessage(pMsg);
}

BOOL CLauncherDlg::OnInitDialog()
{
    // Comes first because, as in MFC, the base call runs DoDataExchange, and the list is used
    // below.
    CDialog::OnInitDialog();

    // The flags make the position and size zeros ignored; only the stacking order changes.
    SetWindowPos(&wndTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    // Counted once: launchers attached later do not appear.
    const int count = LauncherCount();
    for (int i = 0; i < count; ++i) {
        CString entry;
        entry.Format("Launcher %d", i);
        m_launcherList.AddString(entry);
    }
    // With no launcher attached nothing is selected, and GetTargetIndex then answers TARGET_NONE.
    if (count > 0) {
        m_launcherList.SetCurSel(0);
    }

    for (const ButtonIcon& each : kButtonIcons) {
        const HICON icon = AfxGetApp()->LoadIcon(each.icon);
        GetDlgItem(each.button)->SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
    }

    return TRUE; // the focus goes to the launcher list
}

// The all-devices flag wins over whatever is selected in the list.
int CLauncherDlg::GetTargetIndex()
{
    if (m_allDevices == 1) {
        return TARGET_ALL;
    }
    const int selected = m_launcherList.GetCurSel();
    // No selection is reported as -1, the very value of TARGET_ALL. Passed on unchanged, it would
    // move or fire every launcher, so it is swapped for an index that Send ignores.
    if (selected < 0) {
        return TARGET_NONE;
    }
    return selected;
}

void CLauncherDlg::OnPaint()
{
    // Minimised, the window draws its own icon; otherwise the base class paints.
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        // Centres the icon, with an odd remainder rounded up: width 37 and icon 32 give (37 - 32 +
        // 1) / 2 = 3.
        const int x = (rect.Width() - cxIcon + 1) / 2;
        const int y = (rect.Height() - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CLauncherDlg::OnQueryDragIcon()
{
    return m_hIcon;
}

void CLauncherDlg::OnLeftUp()
{
    BewegungLO(GetTargetIndex());
}

void CLauncherDlg::OnUp()
{
    BewegungO(GetTargetIndex());
}

void CLauncherDlg::OnRightUp()
{
    BewegungRO(GetTargetIndex());
}

void CLauncherDlg::OnLeft()
{
    BewegungL(GetTargetIndex());
}

void CLauncherDlg::OnRight()
{
    BewegungR(GetTargetIndex());
}

void CLauncherDlg::OnLeftDown()
{
    BewegungLU(GetTargetIndex());
}

void CLauncherDlg::OnDown()
{
    BewegungU(GetTargetIndex());
}

void CLauncherDlg::OnRightDown()
{
    BewegungRU(GetTargetIndex());
}

void CLauncherDlg::OnStop()
{
    // Goes to the current target only: a launcher set moving before the selection changed keeps
    // moving.
    BewegungSTOP(GetTargetIndex());
}

void CLauncherDlg::OnFire()
{
    BewegungFEUER(GetTargetIndex());
}

void CLauncherDlg::OnAllDevices()
{
    // Toggled, not read back: the box toggles its own mark, and both start cleared.
    m_allDevices = m_allDevices == 0 ? 1 : 0;
    // The list is disabled while all devices are addressed, as its selection has no effect then.
    m_launcherList.EnableWindow(m_allDevices == 0);
}
