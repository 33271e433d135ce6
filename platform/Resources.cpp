#include "Resources.h"

#include "IconFile.h"
#include "ResourceError.h"
#include "SystemMetrics.h"

#include <QCoreApplication>
#include <QLocale>
#include <QResource>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

// A resource's bytes, found as a Windows program's are: in the language of
// the user's locale, else in the language the program's resources are
// written in (Qt finds a resource marked with a language only for that
// language). Empty when it is not there.
std::optional<QByteArray> ReadResource(const QString& path)
{
    for (const QLocale& locale : {QLocale(), QLocale(QString::fromLatin1(kResourceLanguage))}) {
        const QResource resource(path, locale);
        if (resource.isValid()) {
            return resource.uncompressedData();
        }
    }
    return std::nullopt;
}

} // namespace

HICON LoadIconResource(unsigned id)
{
    static std::map<unsigned, std::unique_ptr<IconResource>> loaded;
    auto found = loaded.find(id);
    if (found != loaded.end()) {
        return found->second.get();
    }
    const std::string name = "icon " + std::to_string(id);
    const std::optional<QByteArray> bytes = ReadResource(QStringLiteral(":/icon/%1").arg(id));
    if (!bytes) {
        throw ResourceError(name + ": not among the program's resources");
    }
    const QImage stored = ReadIconFile(*bytes);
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
    const std::optional<QByteArray> bytes = ReadResource(QStringLiteral(":/dialog/%1").arg(id));
    if (!bytes) {
        throw ResourceError(name + ": not among the program's resources");
    }
    try {
        return ParseDialogTemplate(bytes->toStdString());
    } catch (const std::runtime_error& fault) {
        throw ResourceError(name + ", " + fault.what());
    }
}

void ApplyVersionResource()
{
    const std::optional<QByteArray> bytes = ReadResource(QStringLiteral(":/version"));
    if (!bytes) {
        return;
    }
    for (const QByteArray& read : bytes->split('\n')) {
        const QString line = QString::fromUtf8(read).trimmed();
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
