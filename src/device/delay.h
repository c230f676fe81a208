#pragma once

#include <cstdint>

// Time source of Delay. The real clock sleeps and reads the steady clock; tests install a
// virtual clock that returns at once and records the waits asked for.
class DelayClock {
public:
    virtual ~DelayClock() = default;
    virtual void requested(uint32_t /*ms*/) {}  // told of every Delay call before it waits
    virtual void sleep(uint32_t ms) = 0;
    virtual int64_t frequency() = 0;            // counter ticks per second
    virtual int64_t counter() = 0;              // monotonic tick count
};

// Waits of 5 ms and more sleep first and then busy-wait the same time again on the counter,
// so they last about twice as long; shorter ones only busy-wait.
void Delay(uint32_t ms);

void SetDelayClock(DelayClock* clock);  // null restores the real clock
DelayClock* GetDelayClock();
