#include "CLauncherApp.h"

#include "CLauncherDlg.h"

#include "Dialog.h"

// The one application object; main() runs its start-up.
CLauncherApp theApp;

BOOL CLauncherApp::InitInstance()
{
    AfxEnableControlContainer();
    Enable3dControls();
    {
        CLauncherDlg dlg;
        dlg.DoModal();
    }
    // The dialog was the program: no message loop follows it.
    return FALSE;
}
