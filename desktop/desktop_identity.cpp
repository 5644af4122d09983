/*
 * Builds a tool's identity from its bare name: a prefix makes the desktop file name, the PNG files
 * of a resource folder make the icon, and identify hands both to QGuiApplication.
 */
#include "desktop_identity.h"

#include <QDir>
#include <QGuiApplication>

namespace desktop_identity {

QString desktop_file_name(const QString &tool)
{
    return QStringLiteral(OMBRIVA_APP_ID_PREFIX ".") + tool;
}

QIcon tool_icon(const QString &tool)
{
    QIcon icon;
    const QDir folder(QStringLiteral(":/desktop_identity/") + tool);
    // A folder that does not exist lists no files, which leaves the icon null.
    for (const QString &name : folder.entryList({QStringLiteral("*.png")}, QDir::Files))
        icon.addFile(folder.filePath(name));
    return icon;
}

void identify(const QString &tool)
{
    QGuiApplication::setDesktopFileName(desktop_file_name(tool));
    QGuiApplication::setWindowIcon(tool_icon(tool));
}

} // namespace desktop_identity
