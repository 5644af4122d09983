#include "open_path.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#endif

namespace feedgrab {

QString turn_separators(QString path, Platform platform)
{
    if (platform == Platform::Windows)
        return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool open_with_desktop(const QString &path)
{
#if defined(_WIN32)
    // No verb: the shell's default action for the path, whatever it is. Values above 32 mean success.
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
        nullptr, nullptr, reinterpret_cast<const wchar_t *>(path.utf16()), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
#elif defined(__APPLE__)
    // Waits for the command; its outcome is not looked at.
    QProcess::execute(QStringLiteral("open"), {path});
    return true;
#else
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
}

bool open_local_path(const QString &path, const Opener &opener, Platform platform)
{
    const QString turned = turn_separators(path, platform);
    switch (platform) {
    case Platform::MacOS:
        opener(turned);
        return true;
    case Platform::Windows:
        return opener(turned);
    case Platform::Other:
        return QFileInfo::exists(turned) && opener(turned);
    }
    return false;
}

} // namespace feedgrab
