/*
 * Draws icons through the painter of a device context made for the window's widget.
 */
#include "PaintDC.h"

#include "DeviceContext.h"
#include "Resources.h"
#include "WindowBinding.h"

CPaintDC::CPaintDC(CWnd* wnd) : dc_(std::make_unique<DeviceContext>(WindowBinding::Widget(*wnd))) {}

// Defined here because deleting the DeviceContext needs its complete type.
CPaintDC::~CPaintDC() = default;

BOOL CPaintDC::DrawIcon(int x, int y, HICON icon)
{
    if (!icon) {
        return FALSE;
    }
    dc_->painter.drawImage(x, y, icon->image);
    return TRUE;
}
