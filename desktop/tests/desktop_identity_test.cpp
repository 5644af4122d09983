// Each window program tells the desktop its own name and icon, and the desktop entry the build made for it
// carries the same name.

#include "desktop/desktop_identity.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

using testing::IsSupersetOf;

namespace {

// DESKTOP_ENTRIES must be defined by the build as a string literal. It names the folder from which
// the first test reads each tool's .desktop and .metainfo.xml files.
const QString ENTRIES = QStringLiteral(DESKTOP_ENTRIES);
const QStringList TOOLS = {QStringLiteral("feedgrab"), QStringLiteral("rollcall"), QStringLiteral("addrlens")};

QString text_of(const QString &path)
{
    // A file that cannot be opened and an empty one both give an empty string, so callers check
    // isEmpty() and not an error.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The value of `key` in a desktop entry.
QString entry_value(const QString &entry, const QString &key)
{
    // The multiline option lets ^ and $ match at each line, so "Icon" finds the line "Icon=x" but
    // not "X-Icon=x". The key goes in unescaped and must hold no pattern characters.
    const QRegularExpression line(QStringLiteral("^") + key + QStringLiteral("=(.*)$"),
                                  QRegularExpression::MultilineOption);
    // Without a match the captured text is empty, so a missing key fails the comparison with the
    // expected value.
    return line.match(entry).captured(1);
}

TEST(DesktopIdentity, EachToolHasItsOwnNameWhichItsDesktopEntryCarries)
{
    // A set drops duplicates: its size equals the number of tools only when no two share a name.
    std::set<QString> names;
    for (const QString &tool : TOOLS) {
        desktop_identity::identify(tool);
        const QString name = QGuiApplication::desktopFileName();
        EXPECT_EQ(name, desktop_identity::desktop_file_name(tool));
        names.insert(name);

        const QString entry = text_of(ENTRIES + QLatin1Char('/') + name + QStringLiteral(".desktop"));
        // An assertion, not an expectation: without the entry the checks below would only fail
        // again.
        ASSERT_FALSE(entry.isEmpty()) << name.toStdString() << ".desktop is missing";
        EXPECT_EQ(entry_value(entry, QStringLiteral("Exec")), tool);
        EXPECT_EQ(entry_value(entry, QStringLiteral("Icon")), name);
        EXPECT_EQ(entry_value(entry, QStringLiteral("StartupWMClass")), tool);

        const QString metainfo = text_of(ENTRIES + QLatin1Char('/') + name + QStringLiteral(".metainfo.xml"));
        EXPECT_TRUE(metainfo.contains(QStringLiteral("<id>") + name + QStringLiteral("</id>"))) << tool.toStdString();
        EXPECT_TRUE(metainfo.contains(QStringLiteral("<launchable type=\"desktop-id\">") + name +
                                      QStringLiteral(".desktop</launchable>")))
            << tool.toStdString();
        EXPECT_TRUE(metainfo.contains(QStringLiteral("<binary>") + tool + QStringLiteral("</binary>")))
            << tool.toStdString();
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(TOOLS.size()));
}

TEST(DesktopIdentity, EachToolHasItsOwnIconInEverySizeWithoutAnInstall)
{
    std::set<std::size_t> looks;
    for (const QString &tool : TOOLS) {
        desktop_identity::identify(tool);
        // The window icon belongs to the whole application, so it is read back before the next
        // tool's identify() replaces it.
        const QIcon icon = QGuiApplication::windowIcon();
        ASSERT_FALSE(icon.isNull()) << tool.toStdString();
        std::vector<int> sides;
        for (const QSize size : icon.availableSizes())
            sides.push_back(size.width());
        // Further sizes are allowed; only these six are required.
        EXPECT_THAT(sides, IsSupersetOf({16, 32, 48, 64, 128, 256})) << tool.toStdString();
        const QImage image = icon.pixmap(QSize(64, 64)).toImage();
        EXPECT_EQ(image.size(), QSize(64, 64));
        // All images are rendered at one size, so differing hashes come from differing pixels.
        looks.insert(qHashBits(image.constBits(), static_cast<std::size_t>(image.sizeInBytes())));
    }
    EXPECT_EQ(looks.size(), static_cast<std::size_t>(TOOLS.size())) << "two tools share an icon";
    EXPECT_TRUE(desktop_identity::tool_icon(QStringLiteral("nothing")).isNull());
}

} // namespace
