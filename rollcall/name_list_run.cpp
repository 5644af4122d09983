#include "name_list_run.h"

#include <QMetaObject>

#include <system_error>

namespace rollcall {

NameListRun::NameListRun(std::filesystem::path file, NameSource nextName)
    : m_file(std::move(file)), m_nextName(std::move(nextName))
{
}

NameListRun::~NameListRun()
{
    close();
    if (m_worker.joinable())
        m_worker.join();
}

bool NameListRun::start(const QString &countText, QObject *context, ShowBox showBox)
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
                               Job{m_file, m_nextName, countText, context, std::move(showBox)});
    } catch (const std::system_error &) {
        // No thread to be had: the press ends silently and the button stays usable.
        m_shared->running.store(false);
        return false;
    }
    return true;
}

void NameListRun::Start1(const std::shared_ptr<Shared> &shared, const Job &job)
{
    if (write_name_list(job.file, job.countText, job.nextName) == RunEnd::Completed) {
        std::unique_lock lock(shared->mutex);
        if (!shared->closing) {
            // Never a blocking call into the UI thread: it may be waiting for this worker.
            QMetaObject::invokeMethod(
                job.context,
                [shared, showBox = job.showBox] {
                    bool show;
                    {
                        std::lock_guard uiLock(shared->mutex);
                        show = !shared->closing;
                    }
                    if (show)
                        showBox();
                    std::lock_guard uiLock(shared->mutex);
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
