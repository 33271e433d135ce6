// The look of dialog controls: Qt's own style with the platform's habits where they differ.
#pragma once

#include <QProxyStyle>

// Gives the text of non-editable combo boxes more room by narrowing their arrow, and marks
// keyboard focus on them and on flat buttons. Focus frame and ellipsis both measure the text field
// through subControlRect, so a change there moves them too.
class DialogStyle : public QProxyStyle {
public:
    DialogStyle() = default;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    // The base draws first, so the focus frame lies on top.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};
