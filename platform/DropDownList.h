// The drop-down list control: a combo box whose opened list keeps within the height its
// template gives to box and list together.
#pragma once

#include <QComboBox>

class DropDownList : public QComboBox {
public:
    explicit DropDownList(QWidget* parent);

    // Pixels below the closed box that the opened list may take.
    void SetListHeight(int pixels) { listHeight_ = pixels; }
    // A vertical scroll bar when there are more entries than rows, else none.
    void SetScrollBar(bool scrollBar) { scrollBar_ = scrollBar; }

    void showPopup() override;

private:
    // Whole rows that fit into the list's height, at least one.
    int RowsThatFit() const;

    int listHeight_ = 0;
    bool scrollBar_ = true;
};
