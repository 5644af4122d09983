#include "app.h"

#include "timeofday/time_of_day.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace feedgrab {

namespace {

// The Download button's highlighted state: a lighter shade of its green.
const char *const STYLE_SHEET = R"css(
#main_window { background-color: #000000; }
QLineEdit { border: 1px solid #7A7A7A; }
QTextEdit#GLineEdit_428 { background-color: #000000; border: 1px solid #7A7A7A; }
QPushButton#GButton_333 { background-color: #2AFF00; color: #FFFFFF; border: 2px outset #2AFF00; }
QPushButton#GButton_333[active="true"] { background-color: #8CFF73; border: 2px outset #8CFF73; }
QPushButton#GButton_676 { background-color: #FF0000; color: #FFFFFF; border: 2px outset #FF0000; }
QPushButton#GButton_676:disabled { color: #A3A3A3; }
QPushButton#GButton_701 { background-color: #00B6FF; border: 2px outset #00B6FF; }
)css";

template <typename W>
W *place(QWidget *root, const char *name, int x, int y, int width, int height)
{
    auto *widget = new W(root);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, width, height);
    return widget;
}

QLabel *place_label(QWidget *root, const char *name, const QString &text, int x, int y)
{
    auto *label = place<QLabel>(root, name, x, y, 80, 30);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true); // the default colours, not the window's black
    return label;
}

QPushButton *place_button(QWidget *root, const char *name, const QString &text, int x, int y)
{
    auto *button = place<QPushButton>(root, name, x, y, 100, 30);
    button->setText(text);
    return button;
}

// A worker's lines reach the log at most about 60 times a second: a download logs a line
// every few milliseconds, and each repaint of the log costs the UI thread some 0.2 ms.
constexpr std::chrono::milliseconds HANDOFF_INTERVAL{16};

} // namespace

App::App(QWidget *root_window, ServiceConfig config)
    // What a worker handed over in one interval is laid out once, not line by line.
    : root(root_window),
      m_handoff(this, HANDOFF_INTERVAL, [this](const std::function<void()> &apply) { m_log.as_one_edit(apply); })
{
    initUi();
    initData(std::move(config));
}

App::~App()
{
    // Only reached without a running worker in the program; tests may get here mid-run.
    service().status_download = false;
}

void App::initUi()
{
    root->setObjectName(QStringLiteral("main_window"));
    root->setWindowTitle(QStringLiteral("OMBRIVA"));
    root->setFixedSize(530, 300);
    root->setStyleSheet(QString::fromLatin1(STYLE_SHEET));

    place_label(root, "GLabel_515", QStringLiteral("Profile ID"), 10, 10);
    GLineEdit_332 = place<QLineEdit>(root, "GLineEdit_332", 100, 10, 420, 30);
    GLabel_45 = place_label(root, "GLabel_45", QStringLiteral("Cookie:"), 10, 50);
    GLineEdit_932 = place<QLineEdit>(root, "GLineEdit_932", 100, 50, 420, 30);
    GLineEdit_932->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    GLineEdit_508 = place<QLineEdit>(root, "GLineEdit_508", 10, 240, 400, 30);
    GButton_333 = place_button(root, "GButton_333", QStringLiteral("Download"), 420, 150);
    GButton_676 = place_button(root, "GButton_676", QStringLiteral("Stop"), 420, 200);

    GLineEdit_428 = place<QTextEdit>(root, "GLineEdit_428", 10, 90, 400, 140);
    GLineEdit_428->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    GLineEdit_428->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    GLineEdit_428->setLineWrapMode(QTextEdit::WidgetWidth);
    GLineEdit_428->setWordWrapMode(QTextOption::WrapAnywhere);
    GLineEdit_428->setAcceptRichText(false);
    m_log = ActivityLog(GLineEdit_428->document());

    auto *get_profile = place_button(root, "GButton_701", QStringLiteral("Get Profile"), 420, 90);
    auto *open_path = place_button(root, "GButton_55", QStringLiteral("Open Path "), 420, 240);

    QObject::connect(GButton_333, &QPushButton::clicked, this, [this] { GButton_333_command(); });
    QObject::connect(GButton_676, &QPushButton::clicked, this, [this] { GButton_676_command(); });
    QObject::connect(get_profile, &QPushButton::clicked, this, [this] { GButton_701_command(); });
    QObject::connect(open_path, &QPushButton::clicked, this, [this] { GButton_55_command(); });
}

void App::initData(ServiceConfig config)
{
    RunSinks sinks;
    // The log shows warnings and errors as it shows every other line.
    sinks.lines = [this](const LoggedLine &line) { _log(line.text); };
    sinks.lookup_ended = [this](const LookupEnded &ended) {
        if (ended.author_folder)
            m_handoff.post([this] { set_download_active(); });
        m_handoff.post([this, text = QString::fromStdString(ended.path)] { apply_path(text); });
    };
    // Every choice left as it is: one video after the other on the worker, and no retries.
    m_download = std::make_unique<Downloader>(std::move(config), DownloadOptions{}, std::move(sinks));
}

void App::GButton_701_command()
{
    const QString profile_id = GLineEdit_332->text();
    const QString device_id = GLineEdit_932->text();
    service().status_download = true;
    if (profile_id.isEmpty() || device_id.isEmpty()) {
        _log(QStringLiteral("Profile ID / Cookie "));
        return;
    }
    // The running worker owns the cursor, the body and the headers: refuse the press.
    if (m_worker.running())
        return;
    service().set_profile(profile_id.toStdString(), device_id.toStdString());
    _log(QStringLiteral("Get Profile\""));
    start_worker(false);
}

void App::GButton_333_command()
{
    service().status_download = true;
    if (m_worker.running())
        return;
    service().pcursor = "";
    start_worker(true);
}

void App::GButton_676_command()
{
    service().status_download = false;
    GButton_676->setEnabled(false);
}

void App::GButton_55_command()
{
    const QString fp = GLineEdit_508->text();
    if (!fp.isEmpty())
        open_fp(fp);
}

void App::open_fp(const QString &fp)
{
    if (!open_local_path(fp, m_opener))
        _log(QStringLiteral("The file has not been downloaded yet"));
}

void App::_log(const QString &logmsg)
{
    if (QThread::currentThread() == root->thread()) {
        m_handoff.drain(); // what workers handed over before this call goes first
        m_log.append(log_line(get_current_time(), logmsg));
    } else {
        // The moment is taken here; turning it into local time is left to the UI thread.
        m_handoff.post([this, at = QDateTime::currentMSecsSinceEpoch(), logmsg] {
            m_log.append(log_line(timeofday::at(at), logmsg));
        });
    }
}

void App::start_worker(bool flag)
{
    // A run that fails unexpectedly ends like one that met a reply of the wrong shape.
    if (m_worker.start([this, flag] { m_download->analysis(flag); }))
        m_worker_started = true;
}

void App::apply_path(const QString &path)
{
    GLineEdit_508->setReadOnly(false);
    GLineEdit_508->setText(path);
    GLineEdit_508->setReadOnly(true);
}

void App::set_download_active()
{
    GButton_333->setProperty("active", true);
    GButton_333->style()->unpolish(GButton_333);
    GButton_333->style()->polish(GButton_333);
    GButton_333->update();
}

int run_feedgrab(ServiceConfig config, const std::function<void(QWidget &, App &)> &started)
{
    QWidget window;
    App app(&window, std::move(config));
    window.show();
    if (started)
        started(window, app);
    const int status = QApplication::exec();
    if (app.worker_started()) {
        // A worker may be inside a request for up to its time limit, or still ending its
        // thread: end now, without waiting for it and without destroying what it may use.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace feedgrab
