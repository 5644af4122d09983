#include "name_list_run.h"

#include <QMetaObject>

#include <system_error>

namespace rollcall {

NameListRun::NameListRun(std::filesystem::path file, NameSource next_name)
    : m_file(std::move(file)), m_next_name(std::move(next_name))
{
}

NameListRun::~NameListRun()
{
    close();
    if (m_worker.joinable())
        m_worker.join();
}

bool NameListRun::start(const QString &count_text, QObject *context, ShowBox show_box)
{
    if (m_shared->running.load())
        return false;
    // A worker that cleared `running` has nothing left to do.
    if (m_worker.joinable())
        m_worker.join();
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->closing)
            return false;
        m_shared->dismissed = false;
    }
    m_shared->running.store(true);
    try {
        m_worker = std::thread(&NameListRun::Start1, m_shared,
                               Job{m_file, m_next_name, count_text, context, std::move(show_box)});
    } catch (const std::system_error &) {
        // No thread to be had: the press ends silently and the button stays usable.
        m_shared->running.store(false);
        return false;
    }
    return true;
}

void NameListRun::Start1(const std::shared_ptr<Shared> &shared, const Job &job)
{
    if (write_name_list(job.file, job.count_text, job.next_name) == RunEnd::Completed) {
        std::unique_lock lock(shared->mutex);
        if (!shared->closing) {
            // Never a blocking call into the UI thread: it may be waiting for this worker.
            QMetaObject::invokeMethod(
                job.context,
                [shared, show_box = job.show_box] {
                    bool show;
                    {
                        std::lock_guard ui_lock(shared->mutex);
                        show = !shared->closing;
                    }
                    if (show)
                        show_box();
                    std::lock_guard ui_lock(shared->mutex);
                    shared->dismissed = true;
                    // The run is over once the box is gone: a press from now on starts the next one.
                    shared->running.store(false);
                    shared->wake.notify_all();
                },
                Qt::QueuedConnection);
            shared->wake.wait(lock, [&] { return shared->dismissed || shared->closing; });
        }
    }
    shared->running.store(false);
}

void NameListRun::close()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->closing = true;
    m_shared->wake.notify_all();
}

} // namespace rollcall
