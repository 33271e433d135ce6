// The yardstick for Tavrin's start: a bare Qt 6 window with the same controls
// in the same places, icons loaded from the same files with the same mask
// work (Qt's reader drops their transparency), and no USB at all.
//   bare_dialog ICON_DIR
#include "IconFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

static QIcon Icon(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QIcon();
    }
    return QIcon(QPixmap::fromImage(ReadIconFile(file.readAll())));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString icons = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(".");
    QWidget window(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                                Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    window.setWindowTitle("Bare dialog");
    // Dialog units at 6 x 13 base units, as the template is drawn.
    auto place = [](QWidget* w, int x, int y, int cx, int cy) {
        w->setGeometry(x * 6 / 4, y * 13 / 8, cx * 6 / 4, cy * 13 / 8);
    };
    window.setFixedSize(222 * 6 / 4, 178 * 13 / 8);
    window.setWindowIcon(Icon(icons + "/128.ico"));

    auto* group = new QGroupBox(&window);
    place(group, 7, 132, 208, 39);
    auto* list = new QComboBox(&window);
    place(list, 15, 147, 59, 12);
    for (int i = 0; i < 3; ++i) {
        list->addItem(QString("Launcher %1").arg(i));
    }
    struct Button {
        int icon, x, y, w, h;
    };
    const Button buttons[] = {{142, 152, 142, 42, 22}, {140, 17, 14, 51, 29}, {133, 83, 14, 51, 29},
                              {134, 149, 14, 51, 29},  {139, 17, 55, 51, 29}, {135, 149, 55, 51, 29},
                              {138, 17, 96, 51, 29},   {137, 83, 96, 51, 29}, {136, 149, 96, 51, 29},
                              {141, 83, 55, 51, 29}};
    for (const Button& b : buttons) {
        auto* button = new QPushButton(&window);
        place(button, b.x, b.y, b.w, b.h);
        button->setIcon(Icon(icons + QString("/%1.ico").arg(b.icon)));
        button->setIconSize(QSize(32, 32));
        button->setAutoDefault(false);
        button->setFlat(b.icon == 142);
    }
    auto* all = new QCheckBox("Alle Geräte", &window);
    place(all, 83, 148, 57, 12);
    window.show();
    return app.exec();
}
