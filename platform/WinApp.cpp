/*
 * Keeps the most recently constructed application object where AfxGetApp can find it.
 */
#include "WinApp.h"

#include "Resources.h"

namespace {

CWinApp* theApplication = nullptr;

} // namespace

CWinApp::CWinApp()
{
    theApplication = this;
}

CWinApp::~CWinApp()
{
    // An older object must not clear the pointer to a newer one.
    if (theApplication == this) {
        theApplication = nullptr;
    }
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

HICON CWinApp::LoadIcon(UINT id) const
{
    return LoadIconResource(id);
}

BOOL CWinApp::Enable3dControls()
{
    return TRUE;
}

CWinApp* AfxGetApp()
{
    return theApplication;
}

void AfxEnableControlContainer() {}
