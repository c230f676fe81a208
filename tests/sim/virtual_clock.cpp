#include "virtual_clock.h"

namespace sim {

void VirtualClock::requested(uint32_t ms)
{
    std::lock_guard lock(m_mutex);
    m_waits.push_back(ms);
}

void VirtualClock::sleep(uint32_t ms)
{
    m_ticks.fetch_add(ms);
}

int64_t VirtualClock::counter()
{
    return m_ticks.fetch_add(1) + 1;
}

std::vector<uint32_t> VirtualClock::waits() const
{
    std::lock_guard lock(m_mutex);
    return m_waits;
}

std::vector<uint32_t> VirtualClock::takeWaits()
{
    std::lock_guard lock(m_mutex);
    std::vector<uint32_t> waits;
    waits.swap(m_waits);
    return waits;
}

void VirtualClock::clearWaits()
{
    std::lock_guard lock(m_mutex);
    m_waits.clear();
}

int64_t VirtualClock::now() const
{
    return m_ticks.load();
}

} // namespace sim
