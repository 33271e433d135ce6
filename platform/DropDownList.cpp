#include "DropDownList.h"

#include <QAbstractItemView>
#include <QLayout>

#include <algorithm>

DropDownList::DropDownList(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
}

int DropDownList::RowsThatFit() const
{
    const QAbstractItemView* list = view();
    int frame = 2 * list->frameWidth();
    // The list sits in a frame of its own inside the popup.
    if (const QWidget* popup = list->parentWidget()) {
        const QMargins outer = popup->contentsMargins();
        frame += outer.top() + outer.bottom();
        if (const QLayout* layout = popup->layout()) {
            frame += layout->contentsMargins().top() + layout->contentsMargins().bottom();
        }
    }
    const int row = count() > 0 ? list->sizeHintForRow(0) : fontMetrics().height();
    return std::max(1, (listHeight_ - frame) / std::max(1, row));
}

void DropDownList::showPopup()
{
    // Measured when it opens: the rows' height is known only once there are entries. The list
    // itself is made only when first asked for, so not before it opens.
    view()->setVerticalScrollBarPolicy(scrollBar_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setMaxVisibleItems(RowsThatFit());
    QComboBox::showPopup();
}
