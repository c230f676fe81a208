/*
 * Waits a given number of milliseconds through a replaceable clock. Each Delay reads the clock
 * installed at that moment and tells it the request. It sleeps on waits of 5 ms or more, then
 * spins on the clock's counter for the full time. RealClock is the default and what a null install
 * restores.
 */
#include "delay.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class RealClock final : public DelayClock {
public:
    void sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // Nanoseconds per second, to match the nanosecond counter below.
    int64_t frequency() override { return 1'000'000'000; }
    int64_t counter() override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

RealClock g_realClock;
// Atomic, so a clock installed from another thread is seen whole by the next Delay.
std::atomic<DelayClock*> g_clock{&g_realClock};

} // namespace

void SetDelayClock(DelayClock* clock)
{
    g_clock.store(clock ? clock : &g_realClock);
}

DelayClock* GetDelayClock()
{
    return g_clock.load();
}

void Delay(uint32_t ms)
{
    DelayClock* clock = g_clock.load();
    clock->requested(ms);
    if (ms >= 5)
        clock->sleep(ms);
    // Multiplying before dividing keeps sub-millisecond ticks: 3 ms on the real clock gives 3 *
    // 1000000000 / 1000 = 3000000.
    const int64_t ticks = static_cast<int64_t>(ms) * clock->frequency() / 1000;
    // Measured from after the sleep, so a long wait lasts about twice its argument.
    const int64_t target = clock->counter() + ticks;
    while (clock->counter() <= target) {
    }
}
