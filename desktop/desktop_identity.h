#pragma once

// What a desktop shows of a window tool: the name of its desktop entry, by which a task bar and the window
// manager tell its windows from the other tools', and its icon, which the program carries in its resources so
// that it shows without an install.

#include <QIcon>
#include <QString>

namespace desktop_identity {

// The tool's desktop entry is <name>.desktop and its installed icon <name>; "feedgrab" gives
// "invalid.ombriva.feedgrab".
QString desktop_file_name(const QString &tool);

// The tool's icon from the program's resources, in every size it was drawn in; a null icon for another name.
QIcon tool_icon(const QString &tool);

// Gives the application the tool's desktop file name and window icon; call once the QApplication exists.
void identify(const QString &tool);

} // namespace desktop_identity
