/*
 * Implements the test clock behind Delay: requested() records each wait with a trace stamp and may
 * park its thread, while sleep() and counter() move an atomic tick count on. The remaining methods
 * read, clear or steer the record. One mutex guards the record, the observer and the hold flags,
 * and m_released wakes a held thread once release() clears them.
 */
#include "virtual_clock.h"

#include "trace.h"

namespace sim {

VirtualClock::~VirtualClock()
{
    // Lets any held thread go, so it is not left waiting on a condition variable that is about to
    // be destroyed.
    release();
}

void VirtualClock::requested(uint32_t ms)
{
    std::function<void(const Wait&)> observer;
    Wait wait;
    {
        std::lock_guard lock(m_mutex);
        wait = Wait{nextStamp(), ms, std::this_thread::get_id()};
        m_waits.push_back(wait);
        // The observer is copied and then called outside the lock, so it can call back into this
        // clock without relocking the non-recursive mutex.
        observer = m_observer;
    }
    if (observer)
        observer(wait);
    std::unique_lock lock(m_mutex);
    if (m_holdArmed && ms == m_holdMs) {
        // The hold is disarmed as it is reached, so each holdAt stops only one wait.
        m_holdArmed = false;
        m_holding = true;
        m_released.wait(lock, [this] { return !m_holding; });
    }
}

void VirtualClock::sleep(uint32_t ms)
{
    m_ticks.fetch_add(ms);
}

int64_t VirtualClock::counter()
{
    // Returns the value after the increment: from 0, the first read gives 1.
    return m_ticks.fetch_add(1) + 1;
}

std::vector<uint32_t> VirtualClock::waits() const
{
    std::lock_guard lock(m_mutex);
    std::vector<uint32_t> out;
    for (const Wait& wait : m_waits)
        out.push_back(wait.ms);
    return out;
}

std::vector<uint32_t> VirtualClock::takeWaits()
{
    std::lock_guard lock(m_mutex);
    std::vector<uint32_t> out;
    for (const Wait& wait : m_waits)
        out.push_back(wait.ms);
    m_waits.clear();
    return out;
}

std::vector<VirtualClock::Wait> VirtualClock::stampedWaits() const
{
    std::lock_guard lock(m_mutex);
    return m_waits;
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

void VirtualClock::onWait(std::function<void(const Wait&)> observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

void VirtualClock::holdAt(uint32_t ms)
{
    std::lock_guard lock(m_mutex);
    m_holdArmed = true;
    m_holdMs = ms;
}

bool VirtualClock::holding() const
{
    std::lock_guard lock(m_mutex);
    return m_holding;
}

void VirtualClock::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_holdArmed = false;
        m_holding = false;
    }
    m_released.notify_all();
}

} // namespace sim
