#include "name_list_run.h"

#include <QObject>

#include <utility>

namespace rollcall {

NameListRun::NameListRun(QObject *context, std::filesystem::path file, NameSource next_name, ShowBox show_box)
    : m_file(std::move(file)), m_next_name(std::move(next_name)), m_show_box(std::move(show_box)), m_handoff(context)
{
}

bool NameListRun::start(const QString &count_text)
{
    if (m_closed || running())
        return false;
    // No thread to be had: the press ends silently and the button stays usable.
    return m_worker.start([this, count_text] { Start1(count_text); });
}

void NameListRun::Start1(const QString &count_text)
{
    if (write_name_list(m_file, count_text, m_next_name) != RunEnd::Completed)
        return;
    m_box_due.store(true);
    m_handoff.post([this] {
        if (!m_closed)
            m_show_box();
        // The run is over once the box is gone: a press from now on starts the next one.
        m_box_due.store(false);
    });
}

} // namespace rollcall
