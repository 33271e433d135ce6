#include "DialogStyle.h"

#include <QStyleOption>

namespace {

// The drop-down button of a list box: narrower than Qt's own, so that the box keeps for its text
// about the width it has on the platform the templates were drawn for.
constexpr int kDropDownButtonWidth = 14;

} // namespace

QRect DialogStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                  SubControl subControl, const QWidget* widget) const
{
    const QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
    const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (control != CC_ComboBox || !box || box->editable) {
        return rect;
    }
    const QRect button(box->rect.right() - kDropDownButtonWidth + 1, box->rect.top(), kDropDownButtonWidth,
                       box->rect.height());
    if (subControl == SC_ComboBoxArrow) {
        return visualRect(box->direction, box->rect, button);
    }
    if (subControl == SC_ComboBoxEditField) {
        const QRect wider(QPoint(box->rect.left() + 3, rect.top()), QPoint(button.left() - 1, rect.bottom()));
        return visualRect(box->direction, box->rect, wider);
    }
    return rect;
}

int DialogStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const
{
    // A drop-down list drops below its box, as many rows as its template allows and a scroll
    // bar for the rest, instead of a menu over the box as tall as the entries need.
    if (hint == SH_ComboBox_Popup) {
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void DialogStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    // A drop-down list shows its focus round the chosen entry's text.
    if (control == CC_ComboBox && box && !box->editable && (box->state & State_HasFocus) &&
        (box->state & State_KeyboardFocusChange)) {
        QStyleOptionFocusRect frame;
        frame.QStyleOption::operator=(*box);
        frame.rect = subControlRect(CC_ComboBox, box, SC_ComboBoxEditField, widget);
        drawPrimitive(PE_FrameFocusRect, &frame, painter, widget);
    }
}

void DialogStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    if (element == CE_ComboBoxLabel) {
        if (const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
            // A text too long for the box ends in an ellipsis instead of being cut unseen.
            QStyleOptionComboBox elided(*box);
            const QRect field = subControlRect(CC_ComboBox, box, SC_ComboBoxEditField, widget);
            elided.currentText =
                box->fontMetrics.elidedText(box->currentText, Qt::ElideRight, field.width() - 2);
            QProxyStyle::drawControl(element, &elided, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_PushButton) {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        // A flat button has no bevel to show its focus on: it gets the focus frame on its face.
        if (button && (button->features & QStyleOptionButton::Flat) && (button->state & State_HasFocus) &&
            (button->state & State_KeyboardFocusChange)) {
            QStyleOptionFocusRect frame;
            frame.QStyleOption::operator=(*button);
            frame.rect = subElementRect(SE_PushButtonFocusRect, button, widget);
            drawPrimitive(PE_FrameFocusRect, &frame, painter, widget);
        }
    }
}
