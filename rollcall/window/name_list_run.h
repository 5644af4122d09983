#pragma once

// The window's run: Name.txt written on a worker thread, then the completion box on the UI thread.

#include "rollcall/name_list_writer.h"
#include "worker/worker_handoff.h"
#include "worker/worker_thread.h"

#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>

class QObject;

namespace rollcall {

// One run at a time: a press is refused from its start until its box is dismissed.
class NameListRun {
public:
    // Called on the UI thread; returns once the user has dismissed the box.
    using ShowBox = std::function<void()>;

    // context lives on the UI thread and outlives this object.
    NameListRun(QObject *context, std::filesystem::path file, NameSource next_name, ShowBox show_box);
    // Lets a running worker write all its lines, without a box, and waits for it.
    ~NameListRun() = default;
    NameListRun(const NameListRun &) = delete;
    NameListRun &operator=(const NameListRun &) = delete;

    // On the UI thread: starts a worker unless a run is going; false when the press is refused.
    bool start(const QString &count_text);
    // On the UI thread: the window is closing, no box from now on; a running worker still writes all its lines.
    void close() { m_closed = true; }
    // A worker is writing, or its box is still to be dismissed.
    bool running() const
    {
        // In this order: the worker marks its box before its thread's run ends.
        return m_worker.running() || m_box_due.load();
    }

private:
    // The worker: writes the list, then hands the box to the UI thread.
    void Start1(const QString &count_text);

    const std::filesystem::path m_file;
    const NameSource m_next_name;
    const ShowBox m_show_box;
    bool m_closed = false;              // on the UI thread only
    std::atomic<bool> m_box_due{false}; // from a completed write until its box is dismissed
    worker::Handoff m_handoff;
    worker::Thread m_worker{m_handoff}; // destroyed first: its run ends before what it uses goes
};

} // namespace rollcall
