// CPaintDC: the device context of one paint message.
#pragma once

#include "SystemMetrics.h"
#include "Types.h"

#include <memory>

class CWnd;

class CPaintDC {
public:
    // Only valid while the window handles its paint message.
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC GetSafeHdc() const { return dc_.get(); }
    BOOL DrawIcon(int x, int y, HICON icon);

private:
    std::unique_ptr<DeviceContext> dc_;
};
