/*
 * Turns a parsed template into Qt widgets and a window frame. BuildControls makes each control
 * through MakeControl, then gives it what all kinds share: id, names, focus policy, tab order and
 * click report. Positions and sizes pass through DialogUnits, which must come from the font the
 * window uses, or texts and boxes no longer match. The widgets are children of the window, which
 * owns and deletes them.
 */
#include "DialogBuilder.h"

#include "DropDownList.h"
#include "SystemMetrics.h"
#include "WindowBinding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>

namespace {

QWidget* MakeComboBox(QWidget& window, const ControlTemplate& control, const DialogUnits& units)
{
    // The template's height includes the opened list; the closed box takes its natural height.
    const QRect area = units.Rect(control.x, control.y, control.width, control.height);
    auto* combo = new DropDownList(&window);
    const int closedHeight = combo->sizeHint().height();
    // What the closed box leaves over goes to the list: a template area 100 pixels high with a 24
    // pixel box leaves 76.
    combo->SetListHeight(area.height() - closedHeight);
    combo->setGeometry(area.x(), area.y(), area.width(), closedHeight);
    combo->SetScrollBar(control.Has("vscroll"));
    return combo;
}

QWidget* MakeButton(QWidget& window, const ControlTemplate& control, const DialogUnits& units)
{
    auto* button = new QPushButton(&window);
    // An icon button draws only its image; the text still names it.
    if (!control.Has("icon")) {
        button->setText(QString::fromStdString(control.text));
    }
    // Qt scales larger icons down to its icon size, so this is set to the platform's icon size.
    button->setIconSize(QSize(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)));
    button->setFlat(control.Has("flat"));
    // Qt would press an auto-default button on Enter; dialog keys are the dialog's business.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(units.Rect(control.x, control.y, control.width, control.height));
    return button;
}

QWidget* MakeCheckBox(QWidget& window, const ControlTemplate& control, const DialogUnits& units)
{
    auto* box = new QCheckBox(QString::fromStdString(control.text), &window);
    box->setGeometry(units.Rect(control.x, control.y, control.width, control.height));
    return box;
}

QWidget* MakeGroupBox(QWidget& window, const ControlTemplate& control, const DialogUnits& units)
{
    auto* group = new QGroupBox(QString::fromStdString(control.text), &window);
    group->setGeometry(units.Rect(control.x, control.y, control.width, control.height));
    // A frame around other controls: clicks go through it to them.
    group->setAttribute(Qt::WA_TransparentForMouseEvents);
    // With no focus policy, neither Tab nor a click can give the frame the focus.
    group->setFocusPolicy(Qt::NoFocus);
    return group;
}

QWidget* MakeControl(QWidget& window, const ControlTemplate& control, const DialogUnits& units)
{
    if (control.kind == "combobox") {
        return MakeComboBox(window, control, units);
    }
    if (control.kind == "button") {
        return MakeButton(window, control, units);
    }
    if (control.kind == "checkbox") {
        return MakeCheckBox(window, control, units);
    }
    // Whatever is left becomes a group box; the parser has already rejected kinds other than these
    // four, so a new kind needs a branch here as well.
    return MakeGroupBox(window, control, units);
}

} // namespace

QWidget* BuildControls(QWidget& window, const DialogTemplate& dialog, const DialogUnits& units,
                       const std::function<void(int)>& clicked)
{
    QWidget* firstTabStop = nullptr;
    QWidget* previous = nullptr;
    std::vector<QWidget*> frames;
    for (const ControlTemplate& control : dialog.controls) {
        QWidget* widget = MakeControl(window, control, units);
        SetControlId(widget, control.id);
        widget->setObjectName(QStringLiteral("control%1").arg(control.id));
        widget->setAccessibleName(QString::fromStdString(control.text));
        // Frames get their id and names but stay out of the tab chain, and cannot be the first tab
        // stop.
        if (control.kind == "groupbox") {
            frames.push_back(widget);
            continue;
        }
        // Tab reaches only tab stops; a click focuses any control, as on the platform.
        widget->setFocusPolicy(control.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
        if (control.tabStop && !firstTabStop) {
            firstTabStop = widget;
        }
        // Links each control to the one before it, so Tab follows template order; controls that
        // are no tab stops are linked too, and their focus policy makes Tab pass over them.
        if (previous) {
            QWidget::setTabOrder(previous, widget);
        }
        previous = widget;
        // Check boxes are QAbstractButtons too, so their clicks are reported like those of push
        // buttons; a control with id -1 reports none.
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && control.id != -1) {
            // The lambda keeps its own copy of clicked, since the connection outlasts this call.
            // With the window as context, the connection ends when the window does.
            QObject::connect(button, &QAbstractButton::clicked, &window,
                             [clicked, id = control.id] { clicked(id); });
        }
    }
    // Lowered only after all controls exist, so that no frame covers a control listed before it.
    for (QWidget* frame : frames) {
        frame->lower();
    }
    return firstTabStop;
}

void ShapeWindow(QWidget& window, const DialogTemplate& dialog, const DialogUnits& units)
{
    // A plain top-level window (not Qt::Dialog), so that task bars list it.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    if (dialog.Has("caption")) {
        flags |= Qt::WindowTitleHint;
    }
    if (dialog.Has("sysmenu")) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if (dialog.Has("minimizebox")) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    if (dialog.Has("maximizebox")) {
        flags |= Qt::WindowMaximizeButtonHint;
    }
    // CustomizeWindowHint turns off Qt's default title bar hints, so the frame offers just what
    // the template's styles added above.
    window.setWindowFlags(flags);
    window.setWindowTitle(QString::fromStdString(dialog.caption));
    const QSize client = units.Size(dialog.width, dialog.height);
    if (dialog.Has("thickframe")) {
        window.resize(client);
    } else {
        // Sets minimum and maximum alike, which DialogWindow::event relies on when it compares
        // size() with minimumSize(). With base units of 6 x 13, a 200 x 100 dialog becomes 300 x
        // 163 pixels.
        window.setFixedSize(client);
    }
}
