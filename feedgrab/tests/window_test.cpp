#include "case_names.h"
#include "feedgrab/window/app.h"
#include "profile_mock.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using feedgrab::App;
using feedgrab_test::feed_entry;
using feedgrab_test::log_lines;
using feedgrab_test::log_messages;
using feedgrab_test::page_body;
using feedgrab_test::ProfileMock;
using feedgrab_test::wait_for_worker;
using nlohmann::json;
using testing::ElementsAre;

namespace {

// The colour of a log line sits in the character format of its text, not in the block. The block
// must exist and hold text, since its first fragment is read unchecked.
QColor block_background(const App &app, int block)
{
    const QTextBlock b = app.GLineEdit_428->document()->findBlockByNumber(block);
    return b.begin().fragment().charFormat().background().color();
}

// Draws the whole widget for one pixel. The position is in device pixels, which match widget
// coordinates at a pixel ratio of 1.
QColor pixel(QWidget &widget, int x, int y)
{
    return widget.grab().toImage().pixelColor(x, y);
}

class Window : public testing::Test {
protected:
    void SetUp() override
    {
        // Two pages linked by cursor: the empty cursor gives the first, "c2" the second, and
        // "no_more" ends the run. A full download therefore records pages 1 and 2.
        mock.pages[""] = page_body(json::array({feed_entry("Ann Lee")}), "c2");
        mock.pages["c2"] = page_body(json::array({feed_entry("Ann Lee")}), "no_more");
    }

    // origin, when given, replaces the mock's.
    void open(std::chrono::milliseconds timeout = 15s, const std::string &origin = {})
    {
        mock.start();
        feedgrab::ServiceConfig config = mock.config(timeout);
        if (!origin.empty())
            config.origin = origin;
        app = std::make_unique<App>(&root, std::move(config));
        app->set_opener([this](const QString &path) {
            opened << path;
            return opener_works;
        });
        app->service().hooks().pages.handle_page = [this](const json &, feedgrab::DownloadRun &run) {
            pages.push_back(run.page_number);
        };
        root.show();
    }

    // Types both entries, presses "Get Profile" and waits for the lookup's worker.
    bool look_up(const QString &profile_id = QStringLiteral("pid"), const QString &device_id = QStringLiteral("did"))
    {
        app->GLineEdit_332->setText(profile_id);
        app->GLineEdit_932->setText(device_id);
        // Calls the command directly instead of clicking. If the lookup is refused there is no
        // worker, and the wait returns true at once.
        app->GButton_701_command();
        return wait_for_worker(*app);
    }

    void TearDown() override
    {
        // app is null when a test ends before open(). Stopping the server first matters only while
        // a worker still waits for a reply.
        if (app && app->worker_running())
            mock.server.stop(); // cuts held replies short
        app.reset();            // closes the client's connection, which the server would otherwise wait on
        mock.server.stop();
    }

    // The App puts its widgets on root, so root has to outlive it. Members are destroyed in
    // reverse order, which keeps that true even without TearDown.
    QWidget root;
    ProfileMock mock;
    std::unique_ptr<App> app;
    QStringList opened;
    bool opener_works = true;
    std::vector<int> pages;
};

// One expected widget: its object name, its exact Qt class, its position in the window and its
// text.
struct Placement {
    const char *name;
    const char *kind;
    QRect geometry;
    QString text;
};

} // namespace

TEST_F(Window, EveryWidgetStandsAtItsPlaceWithItsText)
{
    open();
    EXPECT_EQ(root.windowTitle(), "OMBRIVA");
    EXPECT_EQ(root.size(), QSize(530, 300));
    EXPECT_EQ(root.minimumSize(), QSize(530, 300));
    EXPECT_EQ(root.maximumSize(), QSize(530, 300));

    // The order of the rows counts: it is compared with the order in which the widgets were
    // created as children of root.
    const std::vector<Placement> table = {
        {"GLabel_515", "QLabel", {10, 10, 80, 30}, "Profile ID"},
        {"GLineEdit_332", "QLineEdit", {100, 10, 420, 30}, ""},
        {"GLabel_45", "QLabel", {10, 50, 80, 30}, "Cookie:"},
        {"GLineEdit_932", "QLineEdit", {100, 50, 420, 30}, ""},
        {"GLineEdit_508", "QLineEdit", {10, 240, 400, 30}, ""},
        {"GButton_333", "QPushButton", {420, 150, 100, 30}, "Download"},
        {"GButton_676", "QPushButton", {420, 200, 100, 30}, "Stop"},
        {"GLineEdit_428", "QTextEdit", {10, 90, 400, 140}, ""},
        {"GButton_701", "QPushButton", {420, 90, 100, 30}, "Get Profile"},
        {"GButton_55", "QPushButton", {420, 240, 100, 30}, "Open Path "},
    };
    QStringList created;
    for (QObject *child : root.children())
        if (child->isWidgetType())
            created << child->objectName();
    QStringList expected;
    for (const auto &row : table)
        expected << QString::fromLatin1(row.name);
    EXPECT_EQ(created, expected) << "created in the order of the layout";

    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        auto *widget = root.findChild<QWidget *>(QString::fromLatin1(row.name));
        // Ends the test here if the name is not found, since the lines below use the pointer.
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), row.kind);
        EXPECT_EQ(widget->geometry(), row.geometry);
        // The log area is a QTextEdit and matches none of these branches; its settings are checked
        // after the loop.
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            EXPECT_EQ(label->text(), row.text);
            EXPECT_EQ(label->alignment(), Qt::AlignCenter);
        } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
            EXPECT_EQ(button->text(), row.text);
            EXPECT_TRUE(button->isEnabled());
        } else if (auto *entry = qobject_cast<QLineEdit *>(widget)) {
            EXPECT_EQ(entry->text(), row.text);
            EXPECT_FALSE(entry->isReadOnly());
        }
    }
    EXPECT_FALSE(app->GLineEdit_428->isReadOnly());
    EXPECT_EQ(app->GLineEdit_428->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(app->GLineEdit_428->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(app->GLineEdit_428->wordWrapMode(), QTextOption::WrapAnywhere);
    // The state before any run: no cursor yet, the run flag set, and the tag "odd", from which the
    // first log line comes out white.
    EXPECT_EQ(app->service().pcursor, "");
    EXPECT_TRUE(app->service().status_download);
    EXPECT_EQ(app->log_state().tag, "odd");
}

TEST_F(Window, TheColoursAreThoseOfTheLayout)
{
    open();
    const QImage image = root.grab().toImage();
    struct Spot {
        const char *what;
        QPoint at;
        QColor colour;
    };
    // The labels get no colour of their own, so they are compared with the palette of the running
    // platform, not with a fixed value.
    const QColor default_window = QApplication::palette().color(QPalette::Window);
    // The points lie near a widget's edge to miss its text: (425, 155) is five pixels inside the
    // button at (420, 150). (95, 60) falls in the gap between a label ending at x = 90 and an
    // entry starting at 100.
    const std::vector<Spot> spots = {
        {"window", {200, 285}, QColor(0x00, 0x00, 0x00)},
        {"window between widgets", {95, 60}, QColor(0x00, 0x00, 0x00)},
        {"Profile ID label", {12, 12}, default_window},
        {"Cookie label", {12, 52}, default_window},
        {"Download", {425, 155}, QColor(0x2A, 0xFF, 0x00)},
        {"Stop", {425, 205}, QColor(0xFF, 0x00, 0x00)},
        {"Get Profile", {425, 95}, QColor(0x00, 0xB6, 0xFF)},
        {"log area", {400, 220}, QColor(0x00, 0x00, 0x00)},
    };
    for (const auto &spot : spots)
        EXPECT_EQ(image.pixelColor(spot.at), spot.colour) << spot.what;
    // Text colour is read from the palette because the pixels of drawn letters are blended with
    // the background.
    EXPECT_EQ(app->GButton_333->palette().color(QPalette::ButtonText), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(app->GButton_676->palette().color(QPalette::ButtonText), QColor(0xFF, 0xFF, 0xFF));
}

TEST_F(Window, LogLinesAlternateWhiteAndGreenFromWhite)
{
    open();
    app->_log(std::string("one"));
    app->_log(std::string("two"));
    app->_log(std::string("three"));
    const QStringList lines = log_lines(*app);
    ASSERT_EQ(lines.size(), 3);
    // The hour is limited to 00 to 23 and minutes and seconds to 00 to 59, so a 12-hour clock with
    // a suffix would not match either.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d one$")).match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(block_background(*app, 0), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(block_background(*app, 1), QColor(0x0F, 0xFF, 0x00));
    EXPECT_EQ(block_background(*app, 2), QColor(0xFF, 0xFF, 0xFF));
    // The tag flips with each message: from "odd" at the start, three messages leave it at "even".
    EXPECT_EQ(app->log_state().tag, "even");
    EXPECT_EQ(app->log_state().LOG_LINE_NUM, 3);
}

TEST_F(Window, TheLogKeepsItsTwentyOneMostRecentLines)
{
    open();
    // Thirty messages with room for 21 push out the first nine, m0 to m8.
    for (int i = 0; i < 30; ++i)
        app->_log(QStringLiteral("m%1").arg(i));
    const QStringList messages = log_messages(*app);
    ASSERT_EQ(messages.size(), 21);
    EXPECT_EQ(messages.front(), "m9");
    EXPECT_EQ(messages.back(), "m29");
    EXPECT_EQ(app->log_state().LOG_LINE_NUM, 21);
    // m29 is the 30th line written: green, like every line written in an even place.
    EXPECT_EQ(block_background(*app, 20), QColor(0x0F, 0xFF, 0x00));
    // m28 is the 29th line written and so white. Colour follows the order of writing and stays
    // with a line when trimming moves it up.
    EXPECT_EQ(block_background(*app, 19), QColor(0xFF, 0xFF, 0xFF));
}

TEST_F(Window, AMessageWithLineFeedsIsOneMessageButSeveralLines)
{
    open();
    app->_log(QStringLiteral("first\nsecond\nthird"));
    for (int i = 1; i <= 20; ++i)
        app->_log(QStringLiteral("m%1").arg(i));
    // The counter counts messages, the text counts lines: 1 + 20 messages make 21, while 3 + 20
    // lines make 23. Nothing has been trimmed yet.
    EXPECT_EQ(app->log_state().LOG_LINE_NUM, 21);
    EXPECT_EQ(log_lines(*app).size(), 23);

    // One message too many removes one line, not one message: "first" goes and "second" moves to
    // the top. The total stays 23, as one line came and one went.
    app->_log(QStringLiteral("m21"));
    const QStringList lines = log_lines(*app);
    ASSERT_EQ(lines.size(), 23);
    EXPECT_EQ(lines[0], "second");
    EXPECT_EQ(lines[1], "third");
    EXPECT_EQ(block_background(*app, 0), QColor(0xFF, 0xFF, 0xFF)) << "the rest keeps the first message's colour";
    app->_log(QStringLiteral("m22"));
    EXPECT_EQ(log_lines(*app)[0], "third");
}

TEST_F(Window, NothingScrollsTheLogByItself)
{
    open();
    QScrollBar *bar = app->GLineEdit_428->verticalScrollBar();
    for (int i = 0; i < 15; ++i)
        app->_log(QStringLiteral("line %1").arg(i));
    // Lets the pending layout work finish, so that the scroll bar's range fits the text when it is
    // read.
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
    ASSERT_GT(bar->maximum(), 0) << "the lines are more than the area shows";

    // A position in the middle can move either way, so both a jump to the end and a shift back to
    // the top would show.
    const int where = bar->maximum() / 2;
    bar->setValue(where);
    // 15 + 20 messages are 35, so the last 14 of these calls also remove a line above the visible
    // part.
    for (int i = 0; i < 20; ++i) // appends and trims
        app->_log(QStringLiteral("more %1").arg(i));
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), where);
}

TEST_F(Window, TypedTextIsNotCountedAndStillGoesFirstOnceTheLogIsFull)
{
    open();
    app->GLineEdit_428->setFocus();
    // Real key events, as a user would type into the area; they go round _log and leave its
    // counter at 0.
    QTest::keyClicks(app->GLineEdit_428, QStringLiteral("typed"));
    EXPECT_EQ(app->log_state().LOG_LINE_NUM, 0);
    for (int i = 0; i < 21; ++i)
        app->_log(QStringLiteral("m%1").arg(i));
    // The first message is appended to the typed line, as in "typed12:34:56 m0". 21 messages fill
    // the log without trimming it.
    EXPECT_TRUE(log_lines(*app).front().startsWith(QStringLiteral("typed"))) << log_lines(*app).front().toStdString();
    // The 22nd message removes the first line, and with it both the typed text and m0.
    app->_log(QStringLiteral("m21"));
    EXPECT_EQ(log_messages(*app).front(), "m1") << "the typed text stood on the first line with m0";
    EXPECT_EQ(log_messages(*app).back(), "m21");
}

TEST_F(Window, AFailureIsLoggedByItsDescription)
{
    open();
    // An exception can be passed as it is; the text of its what() becomes the message.
    app->_log(std::runtime_error("Could not resolve host: nowhere"));
    EXPECT_THAT(log_messages(*app), ElementsAre("Could not resolve host: nowhere"));
}

TEST_F(Window, LinesFromAWorkerKeepTheOrderOfTheCalls)
{
    open();
    std::thread worker([this] {
        for (int i = 0; i < 10; ++i)
            app->_log(QStringLiteral("w%1").arg(i));
    });
    // join blocks the thread of the window, so the worker's calls have to return without waiting
    // for that thread to show their lines.
    worker.join();
    app->_log(QStringLiteral("ui")); // handed over after the worker's lines
    QApplication::processEvents();
    EXPECT_EQ(log_messages(*app), QStringList({"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "ui"}));
    // w9 is the tenth line and green, "ui" the eleventh and white: lines from both threads share
    // one alternation.
    EXPECT_EQ(block_background(*app, 9), QColor(0x0F, 0xFF, 0x00));
    EXPECT_EQ(block_background(*app, 10), QColor(0xFF, 0xFF, 0xFF));
}

// Each block of the log: its text with the time of day taken out, and its two backgrounds.
QStringList log_bands(const App &app)
{
    static const QRegularExpression time_of_day(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
    QStringList bands;
    // The time is replaced because two logs being compared may be written in different seconds. A
    // block without text has no fragment to read, so it is marked "empty".
    for (QTextBlock b = app.GLineEdit_428->document()->begin(); b.isValid(); b = b.next())
        bands << QString(b.text()).replace(time_of_day, QStringLiteral("T ")) + QLatin1Char('|') +
                     b.blockFormat().background().color().name() + QLatin1Char('|') +
                     (b.begin().atEnd() ? QStringLiteral("empty")
                                        : b.begin().fragment().charFormat().background().color().name());
    return bands;
}

TEST_F(Window, LinesFromAWorkerInOneBurstLeaveTheLogAsLinesWrittenOneByOneWould)
{
    open();
    QStringList messages;
    // Messages 3, 10, 17 and 24 have two rows, and 30 messages exceed the limit of 21. The burst
    // therefore goes through trimming with single and double rows mixed.
    for (int i = 0; i < 30; ++i)
        messages << (i % 7 == 3 ? QStringLiteral("w%1\nsecond row").arg(i) : QStringLiteral("w%1").arg(i));
    std::thread worker([&] {
        for (const QString &message : messages)
            app->_log(message);
    });
    worker.join();
    // The last message, w29, has one row, so its arrival as the last line shows that the whole
    // burst has been written.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QStringList shown = log_messages(*app);
        return !shown.isEmpty() && shown.last() == messages.last();
    }));

    QWidget other_root;
    // The reference is a second window written to from its own thread, one call at a time. Equal
    // bands mean equal text, colours and trimming.
    App one_by_one(&other_root);
    for (const QString &message : messages)
        one_by_one._log(message);
    EXPECT_EQ(log_bands(*app), log_bands(one_by_one));
}

// What is typed into the two entries, and whether pressing "Get Profile" then starts a worker.
struct EntriesCase {
    QString profile_id;
    QString device_id;
    bool starts;
};

// GoogleTest finds this by its name and prints the two entries instead of the raw bytes of the
// struct when a case fails.
void PrintTo(const EntriesCase &c, std::ostream *out)
{
    *out << '"' << c.profile_id.toStdString() << "\" \"" << c.device_id.toStdString() << '"';
}

class GetProfileEntries : public Window, public testing::WithParamInterface<EntriesCase> {};

TEST_P(GetProfileEntries, NeedsBothEntriesFilledAndCountsBlanksAsFilled)
{
    open();
    // Cleared beforehand to show that a press sets the flag again, even a press that is then
    // refused.
    app->service().status_download = false;
    QTest::keyClicks(app->GLineEdit_332, GetParam().profile_id);
    QTest::keyClicks(app->GLineEdit_932, GetParam().device_id);
    QTest::mouseClick(root.findChild<QPushButton *>(QStringLiteral("GButton_701")), Qt::LeftButton);
    EXPECT_TRUE(app->service().status_download);
    if (!GetParam().starts) {
        EXPECT_FALSE(app->worker_running());
        EXPECT_EQ(log_messages(*app), QStringList{"Profile ID / Cookie "});
        // A refused press stops before the session is prepared, so no header has been set.
        EXPECT_TRUE(app->service().session.headers().empty());
        return;
    }
    // Already there while the worker may still run: the press itself writes this line, before any
    // reply is needed.
    EXPECT_EQ(log_messages(*app), QStringList{"Get Profile\""});
    ASSERT_TRUE(wait_for_worker(*app));
    // A lookup that starts makes three requests. Entries of blanks alone get that far too, as they
    // are not trimmed before the check for emptiness.
    EXPECT_EQ(mock.server.requests().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Entries, GetProfileEntries,
                         testing::Values(EntriesCase{"", "", false}, EntriesCase{"pid", "", false},
                                         EntriesCase{"", "did", false}, EntriesCase{"  ", " ", true}),
                         ombriva_test::named_cases([](const EntriesCase &c) {
                             // The bar keeps the names apart: "pid|" has just the first entry,
                             // "|did" just the second.
                             return (c.profile_id + "|" + c.device_id).toStdString();
                         }));

TEST_F(Window, ALookupShowsTheAuthorsFolderReadOnlyAndHighlightsDownload)
{
    open();
    QTest::keyClicks(app->GLineEdit_332, QStringLiteral("3xprofile000001"));
    QTest::keyClicks(app->GLineEdit_932, QStringLiteral("did42"));
    QTest::mouseClick(root.findChild<QPushButton *>(QStringLiteral("GButton_701")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !app->GLineEdit_508->text().isEmpty(); }, 20000));
    ASSERT_TRUE(wait_for_worker(*app));
    QApplication::processEvents();

    // The shown folder is built with backslashes on each platform, after a current path in the
    // platform's own form.
    const QString expected =
        QString::fromStdString(std::filesystem::current_path().string()) + QStringLiteral("\\Downloads\\Ann Lee");
    EXPECT_EQ(app->GLineEdit_508->text(), expected);
    EXPECT_TRUE(app->GLineEdit_508->isReadOnly());
    EXPECT_EQ(app->GButton_333->property("active"), QVariant(true));
    EXPECT_TRUE(app->GButton_333->isEnabled());
    // The same spot is 2AFF00 in the colour test above, so this also shows that the property
    // changed the drawing and not just its stored value.
    EXPECT_EQ(pixel(root, 425, 155), QColor(0x8C, 0xFF, 0x73)) << "drawn highlighted";
    EXPECT_EQ(log_messages(*app), QStringList{"Get Profile\""});
    const auto referer = mock.server.requests_to("/graphql").at(0).header("Referer");
    EXPECT_EQ(referer, mock.server.origin() + "/profile/3xprofile000001");

    // A second lookup replaces the text and leaves the entry read-only again.
    mock.server.clear_requests();
    app->GLineEdit_332->setText(QStringLiteral("other"));
    QTest::mouseClick(root.findChild<QPushButton *>(QStringLiteral("GButton_701")), Qt::LeftButton);
    // The entry already holds text from the first lookup, so waiting for text would end at once.
    // The three requests of the second lookup are awaited instead.
    ASSERT_TRUE(QTest::qWaitFor([this] { return mock.server.requests().size() == 3; }, 20000));
    ASSERT_TRUE(wait_for_worker(*app));
    QApplication::processEvents();
    // The ID differs, but the mock answers with the same author, so the folder stays the same.
    EXPECT_EQ(app->GLineEdit_508->text(), expected);
    EXPECT_TRUE(app->GLineEdit_508->isReadOnly());
}

TEST_F(Window, DownloadUsesTheProfileAndDeviceOfTheLastLookupNotTheEntries)
{
    open();
    // This lookup is what the download must remember; both entries are overwritten afterwards with
    // values that should not be sent.
    ASSERT_TRUE(look_up(QStringLiteral("looked"), QStringLiteral("d1")));
    app->GLineEdit_332->setText(QStringLiteral("typed later"));
    app->GLineEdit_932->setText(QStringLiteral("d2"));
    // Drops the lookup's requests, so the two posts below are those of the download, one for each
    // page.
    mock.server.clear_requests();
    QTest::mouseClick(app->GButton_333, Qt::LeftButton);
    ASSERT_TRUE(wait_for_worker(*app));
    const auto posts = mock.server.requests_to("/graphql");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(json::parse(posts[0].body)["variables"]["userId"], "looked");
    EXPECT_EQ(posts[0].header("Cookie"), "kpf=PC_WEB; kpn=KUAISHOU_VISION; clientid=3; did=d1");
    EXPECT_EQ(posts[0].header("Referer"), mock.server.origin() + "/profile/looked");
    EXPECT_THAT(pages, ElementsAre(1, 2));
}

TEST_F(Window, ALookupWithoutVideosLeavesDownloadAsItWas)
{
    // Set before open() and in place of the fixture's page: a well-formed reply with no videos
    // that is also the last page.
    mock.pages[""] = page_body(json::array(), "no_more");
    open();
    ASSERT_TRUE(look_up());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !app->GLineEdit_508->text().isEmpty(); }, 20000));
    // Without an author the folder ends in a fixed sentence, which fills the entry although there
    // is nothing to open.
    EXPECT_TRUE(app->GLineEdit_508->text().endsWith(
        QStringLiteral("\\Downloads\\User ID or job not found, not yet Published")));
    EXPECT_FALSE(app->GButton_333->property("active").toBool());
    EXPECT_EQ(log_messages(*app), QStringList({"Get Profile\"", "User's ID not found or user not posting yet"}));
}

TEST_F(Window, ARefusingServiceIsNamedWithWhatToTryBeforeTheLinesThatFollow)
{
    mock.pages[""] = R"({"data":{"visionProfilePhotoList":{"result":2,"feeds":[],"pcursor":""}}})";
    open();
    ASSERT_TRUE(look_up());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !app->GLineEdit_508->text().isEmpty(); }, 5000));
    // The order matters: the reason for the refusal comes before the general line that an empty
    // profile also gets.
    EXPECT_EQ(log_messages(*app),
              QStringList({"Get Profile\"",
                           "The service refused the request (result 2): the device ID may have expired. Open the "
                           "profile in a browser, pass any check there, and copy a fresh did cookie",
                           "User's ID not found or user not posting yet"}));
    EXPECT_FALSE(app->GButton_333->property("active").toBool());
}

TEST_F(Window, AReplyOfTheWrongShapeEndsTheWorkerSilentlyAndTheWindowStaysUsable)
{
    mock.pages[""] = R"({"data":{"visionProfilePhotoList":{"feeds":[{"photo":{}}],"pcursor":"c2"}}})";
    open();
    ASSERT_TRUE(look_up());
    // Delivers anything the worker may have queued, so that a late line or entry text would show
    // up in the checks below.
    QApplication::processEvents();
    EXPECT_EQ(log_messages(*app), QStringList{"Get Profile\""});
    EXPECT_TRUE(app->GLineEdit_508->text().isEmpty());
    EXPECT_FALSE(app->GLineEdit_508->isReadOnly());

    app->GButton_333_command(); // the next run starts from the first page
    ASSERT_TRUE(wait_for_worker(*app));
    // The first empty cursor is the lookup's; the download starts again with an empty one and goes
    // on to "c2". The malformed page does not stop it here because the fixture's hook ignores the
    // page's content.
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "", "c2"));
}

TEST_F(Window, WithoutTheServiceAWindowRunLogsThreeErrorsThenDownloadFail)
{
    const testsupport::RefusingPort refusing;
    // The mock is started too but gets no request, as the config points at a port that refuses
    // connections.
    open(2s, refusing.origin());
    ASSERT_TRUE(look_up());
    // Five lines are expected: the press, three failed attempts and the final "Download Fail". The
    // worker may end before the last of them is shown.
    ASSERT_TRUE(QTest::qWaitFor([this] { return log_messages(*app).size() == 5; }, 20000));
    const QStringList messages = log_messages(*app);
    // libcurl names the time each attempt took ("after 0 ms", "after 1 ms"), which varies with load.
    const auto stable = [](QString message) {
        return message.replace(QRegularExpression(QStringLiteral(R"(after \d+ ms)")), QStringLiteral("after N ms"));
    };
    EXPECT_EQ(stable(messages[1]), stable(messages[2]));
    EXPECT_EQ(stable(messages[2]), stable(messages[3]));
    EXPECT_TRUE(messages[1].contains(QStringLiteral("127.0.0.1"))) << messages[1].toStdString();
    EXPECT_EQ(messages[4], "Download Fail");
    EXPECT_TRUE(app->GLineEdit_508->text().endsWith(QStringLiteral("User ID or job not found, not yet Published")));
}

TEST_F(Window, StopDisablesStopForGoodAndALaterDownloadRunsToItsEnd)
{
    open();
    // Pressed with no worker running, it still clears the run flag and disables itself.
    QTest::mouseClick(app->GButton_676, Qt::LeftButton);
    EXPECT_FALSE(app->service().status_download);
    EXPECT_FALSE(app->GButton_676->isEnabled());

    QTest::mouseClick(app->GButton_333, Qt::LeftButton);
    ASSERT_TRUE(wait_for_worker(*app));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !log_messages(*app).isEmpty(); }, 20000));
    // The download must have set the flag again, or it would have ended before this line. The
    // button stays disabled all the same.
    EXPECT_EQ(log_messages(*app), QStringList{"All Downloads Completed"});
    EXPECT_THAT(pages, ElementsAre(1, 2));
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "c2"));
    EXPECT_FALSE(app->GButton_676->isEnabled());
}

TEST_F(Window, StopBetweenPagesEndsTheDownload)
{
    open();
    app->service().hooks().pages.handle_page = [this](const json &, feedgrab::DownloadRun &run) {
        pages.push_back(run.page_number);
        // "Stop" pressed while the page's videos are handled.
        QMetaObject::invokeMethod(
            app->GButton_676, [this] { app->GButton_676->click(); }, Qt::BlockingQueuedConnection);
    };
    app->GButton_333_command();
    ASSERT_TRUE(wait_for_worker(*app));
    EXPECT_THAT(pages, ElementsAre(1));
    EXPECT_THAT(mock.requested_cursors(), ElementsAre(""));
    QApplication::processEvents();
    EXPECT_TRUE(log_messages(*app).isEmpty());
}

TEST_F(Window, PressesWhileAWorkerRunsAreRefusedAfterTheySetTheRunFlag)
{
    // Delays a reply by 1.5 seconds, so that the presses below fall while the worker is certainly
    // busy.
    mock.warmup_hold = 1500ms;
    open();
    app->GLineEdit_332->setText(QStringLiteral("first"));
    app->GLineEdit_932->setText(QStringLiteral("did"));
    app->GButton_701_command();
    // Waits until the worker's first request has arrived, which proves that it has started and is
    // now held.
    ASSERT_TRUE(mock.server.wait_for_requests(1));

    app->GButton_676_command(); // Stop ...
    app->GLineEdit_332->setText(QStringLiteral("second"));
    app->GButton_701_command(); // ... then a refused lookup sets the flag again
    // The flag is set before the check for a running worker. The refused press thus undoes the
    // Stop, and the first run carries on.
    EXPECT_TRUE(app->service().status_download);
    app->GButton_333_command(); // refused as well
    ASSERT_TRUE(wait_for_worker(*app));
    QApplication::processEvents();

    // One request here for three presses: the refused ones did not start a worker of their own.
    EXPECT_EQ(mock.server.requests_to("/brilliant").size(), 1u);
    const auto posts = mock.server.requests_to("/graphql");
    ASSERT_EQ(posts.size(), 1u) << "the first run goes on, since the flag is true again";
    EXPECT_EQ(posts[0].header("Referer"), mock.server.origin() + "/profile/first");
    EXPECT_EQ(json::parse(posts[0].body)["variables"]["userId"], "first");
    // Neither refused press leaves a line in the log.
    EXPECT_EQ(log_messages(*app), QStringList{"Get Profile\""});
    EXPECT_TRUE(app->GLineEdit_508->text().endsWith(QStringLiteral("\\Ann Lee")));
}

TEST_F(Window, OpenPathWithAnEmptyEntryDoesNothing)
{
    open();
    QTest::mouseClick(root.findChild<QPushButton *>(QStringLiteral("GButton_55")), Qt::LeftButton);
    // An empty entry is left alone entirely: the opener is not called and no message appears.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(log_lines(*app).isEmpty());
}

TEST_F(Window, OpenPathOpensATypedFolderWithItsBackslashesTurned)
{
    open();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder has to exist, because on Linux the path is checked before the opener is called.
    QDir(dir.path()).mkpath(QStringLiteral("Downloads/Ann"));
    const QString typed = dir.path() + QStringLiteral("\\Downloads\\Ann");
    app->GLineEdit_508->setText(typed);
    QTest::mouseClick(root.findChild<QPushButton *>(QStringLiteral("GButton_55")), Qt::LeftButton);
    // The opener gets the turned path, while the entry was given the mixed one. The expected
    // slashes are those of platforms other than Windows.
    EXPECT_EQ(opened, QStringList{dir.path() + QStringLiteral("/Downloads/Ann")});
    EXPECT_TRUE(log_lines(*app).isEmpty());
}

TEST_F(Window, OpenPathReportsAFolderThatIsNotThereOrCannotBeOpened)
{
    open();
    QTemporaryDir dir;
    // This folder was never created, so the failure is reported without a call to the opener.
    app->GLineEdit_508->setText(dir.path() + QStringLiteral("\\Downloads\\nobody"));
    app->GButton_55_command();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(log_messages(*app), QStringList{"The file has not been downloaded yet"});

    // Now the folder exists and the opener itself fails. The user gets the same message for both
    // causes, and opened shows that this time it was tried.
    opener_works = false;
    app->GLineEdit_508->setText(dir.path());
    app->GButton_55_command();
    EXPECT_EQ(opened, QStringList{dir.path()});
    EXPECT_EQ(log_messages(*app),
              QStringList({"The file has not been downloaded yet", "The file has not been downloaded yet"}));
}

TEST(Separators, TurnForEachPlatform)
{
    using feedgrab::Platform;
    struct Case {
        Platform platform;
        QString path;
        QString turned;
    };
    // Windows turns slashes into backslashes, the others turn backslashes into slashes. The second
    // row mixes both kinds, and the last must come back unchanged.
    const std::vector<Case> cases = {
        {Platform::Windows, "C:/work/Downloads/Ann", "C:\\work\\Downloads\\Ann"},
        {Platform::Windows, "C:\\work/Downloads\\Ann", "C:\\work\\Downloads\\Ann"},
        {Platform::MacOS, "/Users/a\\Downloads\\Ann", "/Users/a/Downloads/Ann"},
        {Platform::Other, "/home/a\\Downloads\\Ann Lee", "/home/a/Downloads/Ann Lee"},
        {Platform::Other, "/plain/path", "/plain/path"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(feedgrab::turn_separators(c.path, c.platform), c.turned) << c.path.toStdString();
}

TEST(Separators, EachPlatformReportsAsItShould)
{
    using feedgrab::Platform;
    QStringList seen;
    // Records each path it is given and always fails, so the results below depend on the
    // platform's rule alone.
    const feedgrab::Opener failing = [&](const QString &path) {
        seen << path;
        return false;
    };
    // On macOS a failed opening still counts as success, so the user would get no message; Windows
    // passes the failure on.
    EXPECT_TRUE(feedgrab::open_local_path(QStringLiteral("/no\\where"), failing, Platform::MacOS));
    EXPECT_FALSE(feedgrab::open_local_path(QStringLiteral("C:/no/where"), failing, Platform::Windows));
    EXPECT_FALSE(feedgrab::open_local_path(QStringLiteral("/no\\where"), failing, Platform::Other));
    // Three calls but two entries: the third path does not exist, so it is refused before the
    // opener is reached. The first two arrive with their separators already turned.
    EXPECT_EQ(seen, QStringList({"/no/where", "C:\\no\\where"})) << "Linux opens only what exists";
}
