#include "Resources.h"

#include "IconFile.h"
#include "ResourceError.h"
#include "SystemMetrics.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QString>

#include <map>
#include <memory>
#include <string>

HICON LoadIconResource(unsigned id)
{
    static std::map<unsigned, std::unique_ptr<IconResource>> loaded;
    auto found = loaded.find(id);
    if (found != loaded.end()) {
        return found->second.get();
    }
    const std::string name = "icon " + std::to_string(id);
    QFile file(QStringLiteral(":/icon/%1").arg(id));
    if (!file.open(QIODevice::ReadOnly)) {
        throw ResourceError(name + ": not among the program's resources");
    }
    const QImage stored = ReadIconFile(file.readAll());
    if (stored.isNull()) {
        throw ResourceError(name + ": not a readable icon file");
    }
    // Icons come at the standard size whatever size they were drawn in, stretched as needed.
    auto icon = std::make_unique<IconResource>();
    icon->id = id;
    icon->image = stored.scaled(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    icon->icon = QIcon(QPixmap::fromImage(icon->image));
    return loaded.emplace(id, std::move(icon)).first->second.get();
}

QIcon IconOf(HICON icon)
{
    return icon ? icon->icon : QIcon();
}

DialogTemplate LoadDialogTemplate(unsigned id)
{
    const std::string name = "dialog template " + std::to_string(id);
    QFile file(QStringLiteral(":/dialog/%1").arg(id));
    if (!file.open(QIODevice::ReadOnly)) {
        throw ResourceError(name + ": not among the program's resources");
    }
    try {
        return ParseDialogTemplate(file.readAll().toStdString());
    } catch (const std::runtime_error& fault) {
        throw ResourceError(name + ", " + fault.what());
    }
}

void ApplyVersionResource()
{
    QFile file(QStringLiteral(":/version"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return;
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const qsizetype equals = line.indexOf(u'=');
        if (line.startsWith(u'#') || equals < 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == u"FileVersion") {
            QCoreApplication::setApplicationVersion(value);
        } else if (key == u"ProductName") {
            QCoreApplication::setApplicationName(value);
        } else if (key == u"Language") {
            QLocale::setDefault(QLocale(value));
        }
    }
}
