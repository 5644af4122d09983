#pragma once

// Opening the target folder with the platform's default application.

#include <QString>

#include <functional>

namespace feedgrab {

enum class Platform { Windows, MacOS, Other };

#if defined(_WIN32)
inline constexpr Platform NATIVE_PLATFORM = Platform::Windows;
#elif defined(__APPLE__)
inline constexpr Platform NATIVE_PLATFORM = Platform::MacOS;
#else
inline constexpr Platform NATIVE_PLATFORM = Platform::Other;
#endif

// The path with the platform's separators: backslashes on Windows, slashes elsewhere.
QString turn_separators(QString path, Platform platform);

// Opens an existing local path; false when nothing could open it.
using Opener = std::function<bool(const QString &path)>;

// The platform's own opener (the desktop's on Linux).
bool open_with_desktop(const QString &path);

// Turns the separators and opens the path; false when the path is to be reported as not
// there (on Linux also when it does not exist). macOS never reports a failure.
bool open_local_path(const QString &path, const Opener &opener, Platform platform = NATIVE_PLATFORM);

} // namespace feedgrab
