/*
 * Counts places under one mutex: take reserves one while saved and taken together stay below the
 * most, and give_back frees it or turns it into a saved one.
 */
#include "save_budget.h"

namespace feedgrab {

bool SaveBudget::take()
{
    const std::lock_guard lock(m_mutex);
    if (m_saved + m_taken >= m_most)
        return false;
    ++m_taken;
    return true;
}

void SaveBudget::give_back(bool saved)
{
    const std::lock_guard lock(m_mutex);
    // After clear_taken there may be none left to free.
    if (m_taken > 0)
        --m_taken;
    if (saved)
        ++m_saved;
}

void SaveBudget::clear_taken()
{
    const std::lock_guard lock(m_mutex);
    m_taken = 0;
}

bool SaveBudget::full() const
{
    const std::lock_guard lock(m_mutex);
    return m_saved + m_taken >= m_most;
}

bool SaveBudget::spent() const
{
    const std::lock_guard lock(m_mutex);
    return m_saved >= m_most;
}

} // namespace feedgrab
