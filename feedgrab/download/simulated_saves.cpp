/*
 * Keeps the first name added for each ID, under one mutex; emplace leaves an earlier name in
 * place.
 */
#include "simulated_saves.h"

namespace feedgrab {

void SimulatedSaves::add(const std::string &id, const std::string &name)
{
    const std::lock_guard lock(m_mutex);
    m_names.emplace(id, name);
}

std::optional<std::string> SimulatedSaves::name_of(const std::string &id) const
{
    const std::lock_guard lock(m_mutex);
    if (const auto found = m_names.find(id); found != m_names.end())
        return found->second;
    return std::nullopt;
}

} // namespace feedgrab
