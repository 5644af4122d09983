#pragma once

// feedgrab's window: the widgets on the main window, the four button handlers and the
// hand-over of the workers' changes to the UI thread. The runs themselves are the Downloader's, one
// video after the other.

#include "feedgrab/service/downloader.h"
#include "feedgrab/window/activity_log.h"
#include "feedgrab/window/open_path.h"
#include "worker/worker_handoff.h"
#include "worker/worker_thread.h"

#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QWidget;

namespace feedgrab {

// The context of every queued change and button connection: what is still queued when
// the App goes is dropped with it.
class App : public QObject {
public:
    // Puts every widget on root, which must outlive the App.
    explicit App(QWidget *root, ServiceConfig config = {});
    // Asks a running worker to stop and joins it (the program itself ends before that, see
    // run_feedgrab).
    ~App() override;
    App(const App &) = delete;
    App &operator=(const App &) = delete;

    void GButton_701_command(); // "Get Profile"
    void GButton_333_command(); // "Download"
    void GButton_676_command(); // "Stop"
    void GButton_55_command();  // "Open Path "

    void open_fp(const QString &fp);
    // From any thread; a call from a worker is applied on the UI thread in call order,
    // within about 16 ms.
    void _log(const QString &logmsg);
    void _log(const std::string &logmsg) { _log(QString::fromStdString(logmsg)); }
    void _log(const std::exception &failure) { _log(std::string(failure.what())); }

    bool worker_running() const { return m_worker.running(); }
    bool worker_started() const { return m_worker_started; }
    FeedService &service() { return m_download->service(); }
    ActivityLog &log_state() { return m_log; }

    // A seam for tests: what opens a path.
    void set_opener(Opener opener) { m_opener = std::move(opener); }

    QWidget *const root;
    QLineEdit *GLineEdit_332 = nullptr;
    QLabel *GLabel_45 = nullptr;
    QLineEdit *GLineEdit_932 = nullptr;
    QLineEdit *GLineEdit_508 = nullptr;
    QPushButton *GButton_333 = nullptr;
    QPushButton *GButton_676 = nullptr;
    QTextEdit *GLineEdit_428 = nullptr;

private:
    void initUi();
    void initData(ServiceConfig config);
    void start_worker(bool flag);
    void apply_path(const QString &path);
    void set_download_active();

    worker::Handoff m_handoff;
    ActivityLog m_log{nullptr};
    std::unique_ptr<Downloader> m_download;
    Opener m_opener = open_with_desktop;
    bool m_worker_started = false;      // on the UI thread only
    worker::Thread m_worker{m_handoff}; // destroyed first: its run ends before what it uses goes
};

// The program: the main window with its App, the event loop, and an immediate exit with
// status 0 when the window closes while a worker still runs. started is called once the
// window shows (the close probe of the tests uses it).
int run_feedgrab(ServiceConfig config = {}, const std::function<void(QWidget &, App &)> &started = {});

} // namespace feedgrab
