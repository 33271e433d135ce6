/*
 * Moves dialog data through the control found by its id, in the direction the exchange object
 * gives.
 */
#include "DataExchange.h"

#include "DialogWindow.h"
#include "WindowBinding.h"

#include <QCheckBox>

void DDX_Control(CDataExchange* pDX, int id, CWnd& control)
{
    // The exchange runs at every UpdateData, so a control that already has a widget keeps it.
    if (WindowBinding::Widget(control)) {
        return;
    }
    CWnd* item = pDX->m_pDlgWnd->GetDlgItem(id);
    if (item) {
        WindowBinding::Attach(control, WindowBinding::Widget(*item));
        if (DialogWindow* window = DialogWindowOf(*pDX->m_pDlgWnd)) {
            window->Bind(control);
        }
    }
}

void DDX_Check(CDataExchange* pDX, int id, int& value)
{
    CWnd* item = pDX->m_pDlgWnd->GetDlgItem(id);
    auto* box = item ? qobject_cast<QCheckBox*>(WindowBinding::Widget(*item)) : nullptr;
    // A missing or different control leaves value as it was.
    if (!box) {
        return;
    }
    if (pDX->m_bSaveAndValidate) {
        value = box->checkState() == Qt::Checked ? 1 : box->checkState() == Qt::PartiallyChecked ? 2 : 0;
    } else {
        // Without the third state, clicks switch only between checked and unchecked.
        box->setTristate(value == 2);
        box->setCheckState(value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
    }
}
