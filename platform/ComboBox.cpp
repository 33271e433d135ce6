/*
 * Translates list box calls to the QComboBox bound to the CWnd; an object with no combo box behind
 * it answers CB_ERR.
 */
#include "ComboBox.h"

#include "WindowBinding.h"

#include <QComboBox>

namespace {

QComboBox* ComboOf(const CWnd& wnd)
{
    return qobject_cast<QComboBox*>(WindowBinding::Widget(wnd));
}

} // namespace

int CComboBox::AddString(const char* text)
{
    QComboBox* combo = ComboOf(*this);
    if (!combo) {
        return CB_ERR;
    }
    // A drop-down list shows no selection until one is made, as the platform's does.
    const int selected = combo->currentIndex();
    combo->addItem(QString::fromUtf8(text));
    // Qt selects the first entry added to an empty box, so the index would go from -1 to 0 without
    // this.
    combo->setCurrentIndex(selected);
    return combo->count() - 1;
}

int CComboBox::SetCurSel(int index)
{
    QComboBox* combo = ComboOf(*this);
    if (!combo) {
        return CB_ERR;
    }
    // With three entries, -1 to 2 pass; 3 clears the selection and fails.
    if (index < -1 || index >= combo->count()) {
        combo->setCurrentIndex(-1);
        return CB_ERR;
    }
    combo->setCurrentIndex(index);
    // Clearing with -1 succeeds, yet returns CB_ERR.
    return index < 0 ? CB_ERR : index;
}

int CComboBox::GetCurSel() const
{
    QComboBox* combo = ComboOf(*this);
    if (!combo || combo->currentIndex() < 0) {
        return CB_ERR;
    }
    return combo->currentIndex();
}
