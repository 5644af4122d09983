/*
 * Drives a real LookupWindow by clicks and queued events against loopback servers and reads the
 * outcome from its child widgets. The fixture holds the two servers, the replies they give and the
 * stream that takes the failure lines. A typical test sets the replies, makes a window, presses
 * the button and then inspects the label, the results area, the stream or the request logs. These
 * are read right after the press, so the tests rely on the lookup being finished when the click
 * returns. Widgets are found by object name, so renaming one breaks the tests. The later tests
 * check sizes, fonts, colours and drawn pixels.
 */
#include "addrlens/window/lookup_window.h"

#include "addrlens/geolocation_reply.h"
#include "case_names.h"
#include "jsonread/bounded_json.h"
#include "loopback_server.h"

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::LoopbackServer;

namespace addrlens {
namespace {

// status, countryCode and region have no line in the results and are there to be ignored.
const char *const FULL_REPLY = R"({"status":"success","country":"United States","countryCode":"US",
"region":"CA","regionName":"California","city":"Mountain View","zip":"94043","lat":37.38605,
"lon":-122.08385,"timezone":"America/Los_Angeles","isp":"Example Networks","org":"Example Public Resolver",
"query":"192.0.2.10"})";

// The lines follow the order of RESULT_LINES and not that of the reply, where query comes last.
const char *const FULL_RESULTS = " => My IP : 192.0.2.10\n"
                                 " => Country : United States\n"
                                 " => Region : California\n"
                                 " => City : Mountain View\n"
                                 " => Zip-code : 94043\n"
                                 " => Latitude : 37.38605\n"
                                 " => Longitude : -122.08385\n"
                                 " => Timezone : America/Los_Angeles\n"
                                 " => Provider : Example Networks\n"
                                 " => Organization : Example Public Resolver\n";

QColor rgb(int r, int g, int b)
{
    return QColor(r, g, b);
}

// Besides the bodies, a test can change the HTTP status of either server. The handlers read all of
// this under the mutex at each request, so changes work while the servers are running.
class LookupWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        echo.get("/", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(mutex);
            res.status = echo_status;
            // Without kept connections a stopped server goes away at once.
            res.set_header("Connection", "close");
            res.set_content(echo_body, "text/plain");
        });
        // The pattern matches whatever path is asked for, so a wrong path is answered too and
        // shows up in the request log.
        geolocation.get(R"(/.*)", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(mutex);
            res.status = geolocation_status;
            res.set_header("Connection", "close");
            // Each call gets the next body and later calls repeat the last one: with two bodies
            // the indexes are 0, 1, 1. The list must hold at least one body, because with none
            // size() - 1 wraps around and at() throws.
            res.set_content(geolocation_bodies.at(std::min(geolocation_calls++, geolocation_bodies.size() - 1)),
                            "application/json");
        });
        echo.start();
        geolocation.start();
    }

    std::unique_ptr<LookupWindow> make_window()
    {
        // The window writes its failure lines into the fixture's out. The CA file lets it check
        // the throwaway certificate of the HTTPS echo server.
        auto window = std::make_unique<LookupWindow>(echo.url("/"), geolocation.url("/json/"),
                                                     http::ClientOptions{testsupport::throwaway_tls().ca_file}, out);
        window->show();
        return window;
    }

    // EXPECT_NE reports a missing widget by its name; the ASSERT macros cannot be used in a
    // function that returns a value.
    template <typename T>
    static T *child(QWidget &window, const char *name)
    {
        T *widget = window.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // The click is delivered to the button before mouseClick returns, without waiting for the
    // event loop, and the callers depend on that.
    static void press(QWidget &window) { QTest::mouseClick(child<QPushButton>(window, "BTN"), Qt::LeftButton); }
    static QString results(QWidget &window) { return child<QPlainTextEdit>(window, "Output_results")->toPlainText(); }
    static QString address(QWidget &window) { return child<QLabel>(window, "label")->text(); }

    // Resetting the counter makes the next request get the first of the new bodies, also when
    // earlier requests have been served.
    void set_replies(std::string echo_text, std::vector<std::string> bodies)
    {
        std::lock_guard lock(mutex);
        echo_body = std::move(echo_text);
        geolocation_bodies = std::move(bodies);
        geolocation_calls = 0;
    }

    // The servers are declared below the mutex and the replies and so are destroyed before them,
    // as their handlers use both.
    std::mutex mutex;
    std::string echo_body = "203.0.113.7";
    int echo_status = 200;
    std::vector<std::string> geolocation_bodies{FULL_REPLY};
    size_t geolocation_calls = 0;
    int geolocation_status = 200;

    // HTTPS for the echo and plain HTTP for the geolocation, as in the default service addresses.
    LoopbackServer echo{LoopbackServer::Scheme::Https};
    LoopbackServer geolocation{LoopbackServer::Scheme::Http};
    std::ostringstream out;
};

TEST_F(LookupWindowTest, APressShowsTheAddressAndTheTenLines)
{
    auto window = make_window();
    press(*window);

    EXPECT_EQ(address(*window), QStringLiteral("My IP : 203.0.113.7"));
    EXPECT_EQ(results(*window), QString::fromUtf8(FULL_RESULTS));
    // A successful lookup writes nothing to the stream.
    EXPECT_EQ(out.str(), "");
    ASSERT_EQ(echo.requests().size(), 1u);
    EXPECT_EQ(echo.requests()[0].method, "GET");
    EXPECT_EQ(echo.requests()[0].path, "/");
}

TEST_F(LookupWindowTest, NumbersAreShownUnroundedWholeDoublesWithPointZeroAndLargeIntegersWithAllDigits)
{
    // -0.000015 has the decimal exponent -5, just below the -4 where fixed notation ends, so it is
    // shown as -1.5e-05. The 30-digit zip is past a 64-bit integer and must not be rounded through
    // a double.
    set_replies("203.0.113.7", {R"({"query":"1.2.3.4","lat":100.0,"lon":-0.000015,
        "zip":123456789012345678901234567890,"city":42})"});
    auto window = make_window();
    press(*window);

    const QString shown = results(*window);
    EXPECT_THAT(shown.toStdString(), HasSubstr(" => City : 42\n"));
    EXPECT_THAT(shown.toStdString(), HasSubstr(" => Zip-code : 123456789012345678901234567890\n"));
    EXPECT_THAT(shown.toStdString(), HasSubstr(" => Latitude : 100.0\n"));
    EXPECT_THAT(shown.toStdString(), HasSubstr(" => Longitude : -1.5e-05\n"));
}

TEST_F(LookupWindowTest, AReplyWithoutZipOrWithNullsShowsNone)
{
    // lat is null and six members are missing; both kinds show None, and the ten lines still
    // appear in full.
    set_replies("203.0.113.7", {R"({"query":"1.2.3.4","city":"Oslo","lat":null,"org":"x"})"});
    auto window = make_window();
    press(*window);

    EXPECT_EQ(results(*window), QStringLiteral(" => My IP : 1.2.3.4\n => Country : None\n => Region : None\n"
                                               " => City : Oslo\n => Zip-code : None\n => Latitude : None\n"
                                               " => Longitude : None\n => Timezone : None\n"
                                               " => Provider : None\n => Organization : x\n"));
}

// With QLabel's default AutoText format the tags would be taken as markup and vanish from view, so
// the format is checked along with the text.
TEST_F(LookupWindowTest, TheEchoBodyIsShownExactlyWithItsLineBreakAndNeverAsMarkup)
{
    set_replies("<b>198.51.100.2</b>\n", {FULL_REPLY});
    auto window = make_window();
    press(*window);

    QLabel *label = child<QLabel>(*window, "label");
    EXPECT_EQ(label->text(), QStringLiteral("My IP : <b>198.51.100.2</b>\n"));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The label keeps its natural size: the trailing line break makes it two lines high.
    EXPECT_EQ(label->size(), label->sizeHint());
    EXPECT_GE(label->height(), 2 * label->fontMetrics().lineSpacing());
}

// description_part need only occur between the fixed beginning and end of the failure line.
struct BadBodyCase {
    const char *name;
    std::string body;
    std::string description_part;
};

void PrintTo(const BadBodyCase &c, std::ostream *os)
{
    *os << c.name;
}

// Takes the servers and helpers from the fixture and adds the parameter.
class LookupWindowBadBody : public LookupWindowTest, public testing::WithParamInterface<BadBodyCase> {};

// The echo request succeeds here, so the label has the new address although the lookup as a whole
// fails. Counting one line feed shows that the description brings none of its own.
TEST_P(LookupWindowBadBody, WritesOneLineKeepsTheNewAddressAndLeavesTheResultsEmpty)
{
    set_replies("203.0.113.7", {GetParam().body});
    auto window = make_window();
    press(*window);

    EXPECT_EQ(address(*window), QStringLiteral("My IP : 203.0.113.7"));
    EXPECT_EQ(results(*window), QString());
    const std::string line = out.str();
    EXPECT_THAT(line, StartsWith("[bold red]An '"));
    EXPECT_THAT(line, HasSubstr(GetParam().description_part));
    EXPECT_THAT(line, testing::EndsWith("' error occurred\n"));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

INSTANTIATE_TEST_SUITE_P(Bodies, LookupWindowBadBody,
                         testing::Values(BadBodyCase{"NotJson", "<html>Service busy</html>", "parse error"},
                                         BadBodyCase{"JsonArray", R"([{"query":"1.2.3.4"}])", NOT_AN_OBJECT_ERROR}),
                         ombriva_test::named_cases(&BadBodyCase::name));

TEST_F(LookupWindowTest, WithNoServiceAtAllTheLabelStaysAndOneLineIsWritten)
{
    // A first, successful press fills the window, so the checks after the second press tell what a
    // failure clears and what it keeps: the results go, the earlier address stays.
    auto window = make_window();
    press(*window);
    ASSERT_EQ(address(*window), QStringLiteral("My IP : 203.0.113.7"));
    ASSERT_FALSE(results(*window).isEmpty());

    echo.stop();
    geolocation.stop();
    press(*window);

    EXPECT_EQ(address(*window), QStringLiteral("My IP : 203.0.113.7"));
    EXPECT_EQ(results(*window), QString());
    const std::string line = out.str();
    EXPECT_THAT(line, StartsWith("[bold red]An '"));
    EXPECT_THAT(line, testing::EndsWith("' error occurred\n"));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    // The line is longer than one with an empty description, so the failure was really described.
    EXPECT_GT(line.size(), std::string("[bold red]An '' error occurred\n").size());
}

TEST_F(LookupWindowTest, AGeolocationFailureAfterTheEchoKeepsTheNewAddress)
{
    // The echo server keeps running, so the label is filled before the lookup fails.
    geolocation.stop();
    auto window = make_window();
    press(*window);

    EXPECT_EQ(address(*window), QStringLiteral("My IP : 203.0.113.7"));
    EXPECT_EQ(results(*window), QString());
    EXPECT_THAT(out.str(), StartsWith("[bold red]An '"));
}

TEST_F(LookupWindowTest, AReplyNested100000DeepOrOverItsSizeIsTheFailureLine)
{
    const std::string deep = R"({"city":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::string big = R"({"city":")" + std::string(GEOLOCATION_BODY_LIMIT, 'x') + R"("})";
    // The text has GEOLOCATION_BODY_LIMIT x's plus 11 characters of JSON, so it is 11 bytes too
    // large. The first press gets deep and the second gets big, and the stream must hold the two
    // failure lines in that order.
    set_replies("203.0.113.7", {deep, big});
    auto window = make_window();
    press(*window);
    press(*window);

    EXPECT_EQ(address(*window), QStringLiteral("My IP : 203.0.113.7"));
    EXPECT_EQ(results(*window), QString());
    EXPECT_EQ(out.str(), failure_line(jsonread::TOO_DEEP_ERROR) + failure_line("the reply is larger than 1 MiB"));
}

// If the echoed text were joined to the URL, its slashes and question mark would change the path
// or add a query. The geolocation request has to go to the fixed path instead.
TEST_F(LookupWindowTest, TheGeolocationPathIsJsonWhateverTheEchoReturned)
{
    set_replies("10.0.0.1/../x?y=1", {FULL_REPLY});
    auto window = make_window();
    press(*window);

    const auto seen = geolocation.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/json/");
}

// The body of an error reply is used like that of a success: the label shows unavailable, and the
// values are read despite status 500.
TEST_F(LookupWindowTest, HttpStatusesAreNotLookedAt)
{
    echo_status = 503;
    geolocation_status = 500;
    set_replies("unavailable", {R"({"query":"5.6.7.8"})"});
    auto window = make_window();
    press(*window);

    EXPECT_EQ(address(*window), QStringLiteral("My IP : unavailable"));
    EXPECT_THAT(results(*window).toStdString(), StartsWith(" => My IP : 5.6.7.8\n"));
    EXPECT_EQ(out.str(), "");
}

// Ten line feeds after the second press, and not twenty, show that the results were replaced and
// not appended to.
TEST_F(LookupWindowTest, ASecondPressClearsTheResultsAndRepeatsBothRequests)
{
    set_replies("203.0.113.7", {R"({"query":"1.1.1.1","city":"First"})", R"({"query":"2.2.2.2","city":"Second"})"});
    auto window = make_window();
    press(*window);
    ASSERT_THAT(results(*window).toStdString(), HasSubstr("First"));

    press(*window);

    const std::string shown = results(*window).toStdString();
    EXPECT_THAT(shown, StartsWith(" => My IP : 2.2.2.2\n"));
    EXPECT_THAT(shown, testing::Not(HasSubstr("First")));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 10);
    EXPECT_EQ(echo.requests().size(), 2u);
    EXPECT_EQ(geolocation.requests().size(), 2u);
}

TEST_F(LookupWindowTest, APressAlreadyWaitingRunsFirstAndTheFirstRunsResultStays)
{
    set_replies("203.0.113.7", {R"({"query":"1.1.1.1"})", R"({"query":"2.2.2.2"})"});
    auto window = make_window();
    QPushButton *button = child<QPushButton>(*window, "BTN");
    // A queued call waits as an event until the event loop or processEvents delivers it, so the
    // click is pending when info() begins.
    QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);

    // info() is called directly and not through the button, so one press is waiting and one run is
    // active. The ten lines at the end show that the outer run cleared what the inner one had
    // written.
    window->info();

    // The waiting press got the first reply inside step 1; the first run then fetched again.
    EXPECT_EQ(geolocation.requests().size(), 2u);
    const std::string shown = results(*window).toStdString();
    EXPECT_THAT(shown, StartsWith(" => My IP : 2.2.2.2\n"));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 10);
}

TEST_F(LookupWindowTest, AWindowClosedBeforeTheLookupStartsAsksNoService)
{
    auto window = make_window();
    // The close is queued too and takes effect inside info(), before the first request. From then
    // on the lookup must not continue, and being closed is not reported as a failure.
    QMetaObject::invokeMethod(window.get(), &QWidget::close, Qt::QueuedConnection);

    window->info();

    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(echo.requests().empty());
    EXPECT_TRUE(geolocation.requests().empty());
    EXPECT_EQ(out.str(), "");
}

TEST_F(LookupWindowTest, ASilentServiceIsGivenUpAfterTheTimeLimit)
{
    // This server takes the place of the echo. It speaks plain HTTP, so the window needs no CA
    // file and gets default client options.
    LoopbackServer silent{LoopbackServer::Scheme::Http};
    silent.get("/", [&silent](const httplib::Request &, httplib::Response &res) {
        // 60 s is far beyond the 10 s of REQUEST_TIME_LIMIT, so the request is given up before
        // this reply is sent, and the label stays empty.
        silent.hold(60s);
        res.set_content("late", "text/plain");
    });
    silent.start();
    LookupWindow window(silent.url("/"), geolocation.url("/json/"), {}, out);
    press(window);

    EXPECT_THAT(out.str(), StartsWith("[bold red]An '"));
    // The first letter is left out so that both Timed out and timed out match.
    EXPECT_THAT(out.str(), HasSubstr("imed out"));
    EXPECT_EQ(address(window), QString());
}

// ---- the window as drawn

TEST_F(LookupWindowTest, TheWindowIsFixedAtItsSizeWithTitleAndBackground)
{
    auto window = make_window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("OMBRIVA"));
    EXPECT_EQ(window->size(), QSize(550, 200));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), QSize(550, 200));
    EXPECT_EQ(window->maximumSize(), QSize(550, 200));
    EXPECT_EQ(window->palette().color(QPalette::Window), rgb(0x2E, 0x86, 0xC1));
    EXPECT_TRUE(window->autoFillBackground());
}

TEST_F(LookupWindowTest, TheResultsAreaSitsInItsFrameBesideItsScrollbarAndIsCutOff)
{
    auto window = make_window();
    auto *frame = child<QFrame>(*window, "myfram1");
    auto *bar = child<QScrollBar>(*window, "myscrollbar1");
    auto *area = child<QPlainTextEdit>(*window, "Output_results");

    EXPECT_EQ(frame->parentWidget(), window.get());
    EXPECT_EQ(frame->pos(), QPoint(0, 0));
    EXPECT_EQ(bar->parentWidget(), frame);
    EXPECT_EQ(area->parentWidget(), frame);
    EXPECT_EQ(bar->orientation(), Qt::Vertical);
    // QRect::right() is x + width - 1, so the bar's last pixel column is the frame's last one. By
    // the same rule the area's right() + 1 below is the column where the bar begins, with no gap
    // between them.
    EXPECT_EQ(bar->geometry().right(), frame->width() - 1);
    EXPECT_EQ(bar->y(), 0);
    EXPECT_EQ(bar->height(), frame->height());
    EXPECT_EQ(area->geometry().right() + 1, bar->x());
    EXPECT_EQ(area->y(), 1);
    // One pixel stays free above the area and one below it.
    EXPECT_EQ(frame->height(), area->height() + 2);
    // The area is taller than the window, so the window's lower edge cuts it off.
    EXPECT_GT(area->height(), window->height());
    EXPECT_FALSE(area->isReadOnly());
}

TEST_F(LookupWindowTest, TheResultsAreaHoldsThirtyLinesOfThirtyFiveCharactersAndWrapsAnywhere)
{
    auto window = make_window();
    auto *area = child<QPlainTextEdit>(*window, "Output_results");
    const QFont font = area->font();
    EXPECT_TRUE(font.bold());
    EXPECT_FALSE(font.italic());
    EXPECT_EQ(font.pointSize(), 12);
    EXPECT_EQ(font.family(), QApplication::font().family());
    EXPECT_EQ(area->palette().color(QPalette::Base), rgb(0x34, 0x98, 0xDB));
    EXPECT_EQ(area->palette().color(QPalette::Text), rgb(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(area->wordWrapMode(), QTextOption::WrapAnywhere);

    const QFontMetrics metrics(font);
    // At least 30 and less than 31 line heights: thirty whole lines fit and no further one.
    EXPECT_GE(area->viewport()->height(), 30 * metrics.lineSpacing());
    EXPECT_LT(area->viewport()->height(), 31 * metrics.lineSpacing());

    // Counts the rows into which the first paragraph is laid out. The events are processed first,
    // so that pending layout work is done before the count is read.
    const auto lines_of = [area](const QString &text) {
        area->setPlainText(text);
        QApplication::processEvents();
        return area->document()->firstBlock().layout()->lineCount();
    };
    // The width is measured in the digit 0: 35 of them fill one row, and the 36th starts a second.
    EXPECT_EQ(lines_of(QString(35, QLatin1Char('0'))), 1);
    EXPECT_EQ(lines_of(QString(36, QLatin1Char('0'))), 2);
    // A long word after a blank is broken inside the word, filling the first row.
    EXPECT_EQ(lines_of(QStringLiteral("ab ") + QString(40, QLatin1Char('0'))), 2);
    // Breaking only at the blank would leave 3 characters in the first row, and the 40 zeros would
    // then need two more rows, three in all.
    EXPECT_GT(area->document()->firstBlock().layout()->lineAt(0).textLength(), 30);
}

TEST_F(LookupWindowTest, TheScrollbarAndTheResultsViewFollowEachOther)
{
    auto window = make_window();
    auto *bar = child<QScrollBar>(*window, "myscrollbar1");
    auto *area = child<QPlainTextEdit>(*window, "Output_results");
    QStringList lines;
    // 100 lines are far more than the thirty that fit, so there is something to scroll. The
    // ASSERT_GT below keeps the comparison of the two maximums from passing with both at zero.
    for (int i = 0; i < 100; ++i)
        lines << QStringLiteral("line %1").arg(i);
    area->setPlainText(lines.join(QLatin1Char('\n')));
    QApplication::processEvents();

    QScrollBar *inner = area->verticalScrollBar();
    ASSERT_GT(inner->maximum(), 0);
    EXPECT_EQ(bar->maximum(), inner->maximum());
    EXPECT_EQ(bar->pageStep(), inner->pageStep());

    // The outer bar moves the view first, then the view's own bar moves the outer one. The second
    // value differs from the first, so each direction has to carry a real change.
    bar->setValue(20);
    EXPECT_EQ(inner->value(), 20);
    inner->setValue(7);
    EXPECT_EQ(bar->value(), 7);
}

TEST_F(LookupWindowTest, TheLabelBannerAndButtonHaveTheirTextsFontsColoursAndPlaces)
{
    auto window = make_window();
    auto *label = child<QLabel>(*window, "label");
    auto *banner = child<QLabel>(*window, "label1");
    auto *button = child<QPushButton>(*window, "BTN");

    // No lookup has run yet, so the label exists at its place without a text.
    EXPECT_EQ(label->text(), QString());
    EXPECT_EQ(label->pos(), QPoint(355, 150));
    EXPECT_TRUE(label->alignment() & Qt::AlignRight);
    EXPECT_TRUE(label->font().bold());
    EXPECT_TRUE(label->font().italic());
    EXPECT_EQ(label->font().pointSize(), 12);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), rgb(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(label->palette().color(QPalette::Window), rgb(0x2E, 0x86, 0xC1));

    EXPECT_EQ(banner->text(), QStringLiteral("OMBRIVA"));
    EXPECT_EQ(banner->pos(), QPoint(360, 30));
    // The banner is no larger than its text asks for, so it covers no more of the window than it
    // needs.
    EXPECT_EQ(banner->size(), banner->sizeHint());
    EXPECT_TRUE(banner->font().bold());
    EXPECT_FALSE(banner->font().italic());
    EXPECT_EQ(banner->font().pointSize(), 15);
    EXPECT_EQ(banner->font().family(), QApplication::font().family());
    EXPECT_EQ(banner->palette().color(QPalette::WindowText), rgb(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(banner->palette().color(QPalette::Window), rgb(0x2E, 0x86, 0xC1));

    // The trailing blank belongs to the caption.
    EXPECT_EQ(button->text(), QStringLiteral("START IP "));
    EXPECT_EQ(button->pos(), QPoint(350, 80));
    EXPECT_EQ(button->palette().color(QPalette::Button), rgb(0x00, 0x80, 0x00));
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), rgb(0x90, 0xEE, 0x90));
    const QFontMetrics metrics(button->font());
    // 25 characters by 2 lines, with a few pixels of border around them.
    const int columns = metrics.horizontalAdvance(QString(25, QLatin1Char('0')));
    // The size is compared with the measured font and not with fixed pixel numbers, since the
    // metrics depend on the font in use. Up to 12 pixels in each direction are left for the
    // border.
    EXPECT_GE(button->width(), columns);
    EXPECT_LE(button->width(), columns + 12);
    EXPECT_GE(button->height(), 2 * metrics.lineSpacing());
    EXPECT_LE(button->height(), 2 * metrics.lineSpacing() + 12);
}

TEST_F(LookupWindowTest, TheDrawnWindowShowsItsColours)
{
    auto window = make_window();
    // The press fills the results area, so the pixels are checked on a window with text in it.
    press(*window);
    const QImage image = window->grab().toImage();
    // QTemporaryDir deletes the directory and the saved picture when it goes out of scope.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(image.save(dir.filePath(QStringLiteral("addrlens.png"))));

    auto *button = child<QPushButton>(*window, "BTN");
    auto *area = child<QPlainTextEdit>(*window, "Output_results");
    // This point is close to the lower right corner of the 550 by 200 window, where its background
    // shows.
    EXPECT_EQ(image.pixelColor(545, 195), rgb(0x2E, 0x86, 0xC1));
    // Below the last result line, inside the area.
    EXPECT_EQ(image.pixelColor(area->mapTo(window.get(), QPoint(area->width() / 2, 195))), rgb(0x34, 0x98, 0xDB));
    // Six pixels in from the left edge, at half the height, the point lies on the button's fill
    // and not on its border or caption. mapTo turns it into window coordinates, which the grabbed
    // image uses.
    const QPoint inside_button = button->mapTo(window.get(), QPoint(6, button->height() / 2));
    EXPECT_EQ(image.pixelColor(inside_button), rgb(0x00, 0x80, 0x00));
}

} // namespace
} // namespace addrlens
