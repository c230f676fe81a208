#pragma once

#include "delay.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// A DelayClock for tests: every Delay returns at once and the waits asked for are recorded in
// order. Virtual time runs at 1000 ticks per second: sleep(ms) moves it on by ms, and every
// counter() read moves it on by one tick, so Delay's busy wait ends after ms + 1 reads.
// Safe when the worker and the UI thread call Delay at the same time.

namespace sim {

class VirtualClock : public DelayClock {
public:
    void requested(uint32_t ms) override;
    void sleep(uint32_t ms) override;
    int64_t frequency() override { return 1000; }
    int64_t counter() override;

    std::vector<uint32_t> waits() const;  // every Delay argument since the last take or clear
    std::vector<uint32_t> takeWaits();    // the same, and clears them
    void clearWaits();
    int64_t now() const;                  // virtual milliseconds since construction

private:
    mutable std::mutex m_mutex;
    std::vector<uint32_t> m_waits;
    std::atomic<int64_t> m_ticks{0};
};

// Installs itself with SetDelayClock for its lifetime and puts the real clock back afterwards.
//   sim::ScopedVirtualClock clock;
//   ... run ...
//   EXPECT_EQ(clock.takeWaits(), (std::vector<uint32_t>{10, 5}));
class ScopedVirtualClock : public VirtualClock {
public:
    ScopedVirtualClock() { SetDelayClock(this); }
    ~ScopedVirtualClock() override { SetDelayClock(nullptr); }
    ScopedVirtualClock(const ScopedVirtualClock&) = delete;
    ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;
};

} // namespace sim
