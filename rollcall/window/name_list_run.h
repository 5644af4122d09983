#pragma once

#include "name_list_writer.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace rollcall {

// One run at a time of write_name_list on a worker thread, followed by the completion box on the UI thread.
class NameListRun {
public:
    // Called on the UI thread; returns once the user has dismissed the box.
    using ShowBox = std::function<void()>;

    NameListRun(std::filesystem::path file, NameSource next_name);
    // Lets a running worker write all its lines, without a box, and waits for it.
    ~NameListRun();
    NameListRun(const NameListRun &) = delete;
    NameListRun &operator=(const NameListRun &) = delete;

    // Starts a worker unless one still runs; false when the press is refused. `context` lives on the UI thread
    // and outlives this object.
    bool start(const QString &count_text, QObject *context, ShowBox show_box);
    // The window is closing: no box from now on; a running worker still writes all its lines.
    void close();
    bool running() const { return m_shared->running.load(); }

private:
    struct Job {
        std::filesystem::path file;
        NameSource next_name;
        QString count_text;
        QObject *context;
        ShowBox show_box;
    };
    struct Shared {
        std::atomic<bool> running{false};
        std::mutex mutex;
        std::condition_variable wake;
        bool closing = false;
        bool dismissed = false;
    };

    // The worker: writes the list, then has the UI thread show the box and waits until it is dismissed.
    static void Start1(const std::shared_ptr<Shared> &shared, const Job &job);

    const std::filesystem::path m_file;
    const NameSource m_next_name;
    const std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::thread m_worker;
};

} // namespace rollcall
