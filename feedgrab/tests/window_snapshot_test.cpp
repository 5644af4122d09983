// Draws the window after a lookup and a few log lines, wrapped ones among them. The
// README's pictures come from tests/snapshots (scripts/screenshots.sh).

#include "feedgrab/window/app.h"
#include "profile_mock.h"

#include <QImage>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using nlohmann::json;

TEST(WindowSnapshot, DrawsTheWindowAfterALookup)
{
    // Declared before root and app, so the server and the parent widget both outlive the App that
    // uses them.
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
    // The worker's end does not yet mean that its result is on screen, so the folder entry is
    // awaited separately before drawing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->GLineEdit_508->text().isEmpty(); }, 5000));
    app->_log(QStringLiteral("a long line that wraps onto the next row at any character, as it goes on and on"));
    for (int i = 0; i < 3; ++i)
        app->_log(QStringLiteral("line %1").arg(i));

    const QImage image = root.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // A grab has device pixels: at a ratio of 2 the image is twice the root's size each way, hence
    // the division.
    EXPECT_EQ(image.size() / image.devicePixelRatio(), root.size());
    // The App goes first, while its parent widget and the mock still exist.
    app.reset();
}
