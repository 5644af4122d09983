// Grabs the window after a lookup and a few log lines to a PNG in the build tree, for a
// person to look at: ctest -R WindowSnapshot, then open the file named in the output.

#include "app.h"
#include "profile_mock.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

using nlohmann::json;

TEST(WindowSnapshot, SavesTheWindowAfterALookupAsPng)
{
    feedgrab_test::ProfileMock mock;
    mock.pages[""] = feedgrab_test::page_body(json::array({feedgrab_test::feed_entry("Ann Lee")}), "c2");
    mock.start();
    QWidget root;
    auto app = std::make_unique<feedgrab::App>(&root, mock.config());
    root.show();
    app->_log(QStringLiteral("Profile ID / Cookie "));
    app->GLineEdit_332->setText(QStringLiteral("3xprofile000001"));
    app->GLineEdit_932->setText(QStringLiteral("web_did_0123456789"));
    app->GButton_701_command();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->worker_running(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->GLineEdit_508->text().isEmpty(); }, 5000));
    app->_log(QStringLiteral("a long line that wraps onto the next row at any character, as it goes on and on"));
    for (int i = 0; i < 3; ++i)
        app->_log(QStringLiteral("line %1").arg(i));

    const QString file = QStringLiteral(FEEDGRAB_SNAPSHOT_PNG);
    ASSERT_TRUE(root.grab().save(file, "PNG"));
    std::cout << "window saved to " << file.toStdString() << "\n";
    app.reset();
}
