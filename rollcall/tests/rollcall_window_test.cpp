/*
 * Drives a real RollcallWindow as a user would: types a count, clicks the button, then lets events
 * run until a message box has been answered or the run has ended. The waits have time limits, so a
 * run that hangs fails the test. BoxAnswerer closes the modal box that would otherwise wait for a
 * user, and GatedNames holds a run at its first name so that presses and closing can be tried in
 * the middle. One further case starts the program itself as a separate process.
 */
#include "rollcall/window/rollcall_window.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using rollcall::RollcallWindow;

namespace {

// Answers every information box as soon as it is up, and keeps what it said.
class BoxAnswerer {
public:
    BoxAnswerer()
    {
        // An interval of 0 fires whenever the event loop has nothing else to do. That includes the
        // loop a modal box runs for itself, which is how the box can be accepted while the code
        // that showed it is still waiting.
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            // The cast gives null when no modal widget is up or it is no message box, and the tick
            // then does nothing.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                titles.push_back(box->windowTitle());
                texts.push_back(box->text());
                box->accept();
            }
        });
        m_timer.start();
    }
    std::vector<QString> titles;
    std::vector<QString> texts;

private:
    QTimer m_timer;
};

// Names that wait for open() before each is given.
struct GatedNames {
    struct State {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<int> asked{0};
    };
    // The source's lambda holds this state as well, so the mutex and condition outlive the
    // GatedNames object if a worker still uses them.
    std::shared_ptr<State> state = std::make_shared<State>();

    rollcall::NameSource source() const
    {
        return [state = state] {
            // Counted before the wait, so a test that sees `asked` reach 1 knows the run has
            // started and cannot get past the gate until open() is called.
            ++state->asked;
            std::unique_lock lock(state->mutex);
            // The condition is tested before sleeping, so an open() that came earlier is not
            // missed. The gate stays open, and later names pass straight through.
            state->opened.wait(lock, [&] { return state->open; });
            return std::string("Gated Name");
        };
    }
    void open() const
    {
        // The flag changes under the mutex; otherwise the change could fall between a waiter's
        // test and its sleep, and the wake-up would be lost.
        std::lock_guard lock(state->mutex);
        state->open = true;
        state->opened.notify_all();
    }
};

// Whether the entry shows `chars` zeros whole: typed with the cursor after them, none is scrolled out of view.
bool shows_whole(QLineEdit &entry, int chars)
{
    const auto cursor_x = [&entry] { return entry.inputMethodQuery(Qt::ImCursorRectangle).toRect().x(); };
    entry.clear();
    entry.grab(); // the entry settles its scroll as it paints
    // Where the cursor stands in an empty entry is the reference. If the zeros made the entry
    // scroll, position 0 has moved left of it; if they fit, the two positions are equal.
    const int unscrolled = cursor_x();
    entry.setText(QString(chars, QLatin1Char('0')));
    entry.grab();
    entry.setCursorPosition(0); // the scroll stays until the next paint
    return cursor_x() == unscrolled;
}

// The room a button leaves for its text, in pixels.
int text_room(const QPushButton &button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button).width();
}

// The yardstick for widths given in characters: that many "0" set in the given font.
int zeros(const QFont &font, int chars)
{
    return QFontMetrics(font).horizontalAdvance(QString(chars, QLatin1Char('0')));
}

std::vector<std::string> lines_of(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class Window : public ::testing::Test {
protected:
    fs::path file() const { return fs::path(m_dir.path().toStdString()) / "Name.txt"; }
    void write_old_list() const { std::ofstream(file(), std::ios::trunc) << "Old Name\n"; }

    static QLineEdit *entry(QWidget &w) { return w.findChild<QLineEdit *>(QStringLiteral("Enternumber")); }
    static QPushButton *button(QWidget &w) { return w.findChild<QPushButton *>(QStringLiteral("button")); }

    // Goes through key and mouse events, not setText() or a direct call, so the entry and the
    // button's own state take part as they do for a user.
    static void press(RollcallWindow &w, const QString &count)
    {
        entry(w)->clear();
        QTest::keyClicks(entry(w), count);
        QTest::mouseClick(button(w), Qt::LeftButton);
    }
    static bool finished(RollcallWindow &w)
    {
        // Events keep running during the wait. The result is false if the run is still going after
        // 60 seconds, so callers have to assert it.
        return QTest::qWaitFor([&] { return !w.running(); }, 60000);
    }

    QTemporaryDir m_dir;
};

TEST_F(Window, ShowsTheHeadingEntryAndButtonAtTheirPlaces)
{
    RollcallWindow w(file());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.windowTitle(), "OMBRIVA");
    EXPECT_EQ(w.size(), QSize(250, 100));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());

    auto *label = w.findChild<QLabel *>(QStringLiteral("NameLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Tallybook");
    EXPECT_EQ(label->pos(), QPoint(20, 10));
    EXPECT_EQ(label->font().pointSize(), 15);
    EXPECT_TRUE(label->font().bold());

    QLineEdit *field = entry(w);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->pos(), QPoint(20, 50));
    EXPECT_EQ(field->font().pointSize(), 12);
    EXPECT_TRUE(field->font().bold());
    // Widths in characters count the width of "0".
    EXPECT_TRUE(shows_whole(*field, 12));
    // 12 zeros fit and 13 do not, which pins the width to 12 characters without naming pixels that
    // depend on the font. The button is held between 10 and 11 in the same way.
    EXPECT_FALSE(shows_whole(*field, 13));

    QPushButton *generate = button(w);
    ASSERT_NE(generate, nullptr);
    EXPECT_EQ(generate->text(), "Generate");
    EXPECT_EQ(generate->pos(), QPoint(150, 50));
    EXPECT_GE(text_room(*generate), zeros(generate->font(), 10));
    EXPECT_LT(text_room(*generate), zeros(generate->font(), 11));
    // The style's natural height, not one that hugs the text.
    EXPECT_EQ(generate->height(), QPushButton(QStringLiteral("Generate")).sizeHint().height());
    EXPECT_GT(generate->height(), QFontMetrics(generate->font()).height());

    const QImage shot = w.grab().toImage();
    shot.save(m_dir.filePath(QStringLiteral("rollcall.png")));
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(0x34, 0x98, 0xDB));
    EXPECT_EQ(shot.pixelColor(label->geometry().topLeft() + QPoint(1, 1)), QColor(0x34, 0x98, 0xDB));
    EXPECT_EQ(shot.pixelColor(generate->geometry().topLeft() + QPoint(1, 1)), QColor(0xFF, 0x00, 0x00));
    const QRect field_area = field->geometry();
    // The entry may reach under the button, so its colour is sampled only in the part to the left
    // of the button.
    const QRect visible_field = field_area.intersected(QRect(0, 0, generate->x(), w.height()));
    EXPECT_EQ(shot.pixelColor(visible_field.right() - 4, visible_field.center().y()), QColor(0, 0, 0));
    // Where the entry reaches under the button, the button, made later, lies on top.
    const QRect overlap = field_area.intersected(generate->geometry());
    // Whether the two overlap depends on the font's width, so the stacking is checked only where
    // there is an overlap.
    if (!overlap.isEmpty()) {
        EXPECT_EQ(w.childAt(overlap.center()), generate);
        EXPECT_EQ(shot.pixelColor(overlap.center()), QColor(0xFF, 0x00, 0x00));
    }
}

TEST(Program, TakesNoArgumentsForTheToolkit)
{
    QTemporaryDir dir;
    QProcess program;
    program.setWorkingDirectory(dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The toolkit says which platform it loaded, once it has read its arguments.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.plugin=true"));
    program.setProcessEnvironment(environment);
    // Taken by the toolkit, this would end the program at once: there is no such platform.
    program.start(QStringLiteral(ROLLCALL_PROGRAM), {QStringLiteral("-platform"), QStringLiteral("no-such-platform")});
    ASSERT_TRUE(program.waitForStarted(10000));
    QByteArray said;
    const QByteArray loaded = R"(Successfully loaded Qt platform plugin "offscreen")";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Output may arrive in pieces, so it is collected until the whole message is there.
            // Watching for the process to end as well makes a failed start show at once instead of
            // after 60 seconds.
            said += program.readAllStandardError();
            return said.contains(loaded) || program.state() == QProcess::NotRunning;
        },
        60000))
        << said.toStdString();
    EXPECT_EQ(program.state(), QProcess::Running);
    // The program would go on waiting for its user, so the test has to end it.
    program.kill();
    program.waitForFinished(10000);
}

TEST_F(Window, ACountOfZeroShowsTheBoxAtOnceWithAnEmptyFile)
{
    write_old_list();
    BoxAnswerer answers;
    RollcallWindow w(file());
    w.show();
    press(w, QStringLiteral("0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.titles.empty(); }, 60000));
    EXPECT_EQ(answers.titles.front(), "Successfully !");
    EXPECT_EQ(answers.texts.front(), "Generate Complet !");
    ASSERT_TRUE(finished(w));
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_TRUE(lines_of(file()).empty());
}

TEST_F(Window, ACountWritesThatManyFullNamesThenShowsTheBox)
{
    BoxAnswerer answers;
    RollcallWindow w(file());
    w.show();
    // The blank between the digits is dropped, so "4 0" asks for 40 names.
    press(w, QStringLiteral("4 0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.titles.empty(); }, 60000));
    ASSERT_TRUE(finished(w));
    const auto lines = lines_of(file());
    EXPECT_EQ(lines.size(), 40u);
    const std::regex full_name("[A-Z][a-z']* [A-Z][a-z']*");
    for (const auto &line : lines)
        EXPECT_TRUE(std::regex_match(line, full_name)) << line;
    EXPECT_EQ(answers.titles.size(), 1u);
}

TEST_F(Window, ABadCountShowsNothingAndKeepsTheOldFile)
{
    for (const QString &count : {QString(), QStringLiteral("ten"), QStringLiteral("-3")}) {
        write_old_list();
        BoxAnswerer answers;
        RollcallWindow w(file());
        w.show();
        press(w, count);
        ASSERT_TRUE(finished(w));
        // A box handed to the UI thread would be on its way by now: let it come up.
        QCoreApplication::sendPostedEvents();
        // The answerer would have recorded and closed a box, so empty titles mean that none came
        // up.
        EXPECT_TRUE(answers.titles.empty()) << count.toStdString();
        EXPECT_EQ(lines_of(file()), std::vector<std::string>{"Old Name"}) << count.toStdString();
        EXPECT_TRUE(button(w)->isEnabled());
    }
}

TEST_F(Window, ASecondPressReplacesTheFile)
{
    BoxAnswerer answers;
    RollcallWindow w(file());
    w.show();
    press(w, QStringLiteral("5"));
    // The answers pile up over both presses, so the waits compare the number of boxes; a mere test
    // for any box would pass at once on the second press.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.titles.size() == 1; }, 60000));
    ASSERT_TRUE(finished(w));
    ASSERT_EQ(lines_of(file()).size(), 5u);
    press(w, QStringLiteral("2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.titles.size() == 2; }, 60000));
    ASSERT_TRUE(finished(w));
    EXPECT_EQ(lines_of(file()).size(), 2u);
}

TEST_F(Window, APressWhileARunWritesIsRefused)
{
    BoxAnswerer answers;
    GatedNames names;
    RollcallWindow w(file(), names.source());
    w.show();
    press(w, QStringLiteral("3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return names.state->asked.load() >= 1; }, 60000));
    // The gate is still shut, so this press is sure to fall within the first run. Three lines and
    // one box at the end show that the 7 was neither started nor kept for later.
    press(w, QStringLiteral("7"));
    EXPECT_TRUE(w.running());
    names.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.titles.empty(); }, 60000));
    ASSERT_TRUE(finished(w));
    EXPECT_EQ(lines_of(file()), std::vector<std::string>(3, "Gated Name"));
    EXPECT_EQ(answers.titles.size(), 1u);
}

TEST_F(Window, ClosingWhileAWorkerWritesFinishesTheFileWithoutABox)
{
    BoxAnswerer answers;
    GatedNames names;
    auto w = std::make_unique<RollcallWindow>(file(), names.source());
    w->show();
    press(*w, QStringLiteral("30"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return names.state->asked.load() >= 1; }, 60000));
    // The order matters: the window closes while the worker is held at the gate, and only then may
    // the names flow. Opened first, the run could end and show its box before the close.
    w->close();
    names.open();
    w.reset(); // waits for the worker; what it handed to the window goes with the window
    EXPECT_TRUE(answers.titles.empty());
    // All 30 lines are there, so closing did not cut the run short.
    EXPECT_EQ(lines_of(file()), std::vector<std::string>(30, "Gated Name"));
}

} // namespace
