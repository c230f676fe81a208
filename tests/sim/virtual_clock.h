#pragma once

#include "delay.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A DelayClock for tests: every Delay returns at once and the waits asked for are recorded in
// order, each with a stamp of the shared trace order (trace.h). Virtual time runs at 1000 ticks
// per second: sleep(ms) moves it on by ms, and every counter() read moves it on by one tick, so
// Delay's busy wait ends after ms + 1 reads.
// Safe when the worker and the UI thread call Delay at the same time.
//
// A test can hold a thread in one of its waits (holdAt) for as long as it needs, instead of
// slowing the device down on the real clock:
//   clock.holdAt(17);             // the next Delay(17) stops its thread there
//   ... start the run, wait until clock.holding() ...
//   clock.release();

namespace sim {

class VirtualClock : public DelayClock {
public:
    struct Wait {
        uint64_t stamp = 0;
        uint32_t ms = 0;
        std::thread::id thread;
    };

    ~VirtualClock() override;

    void requested(uint32_t ms) override;
    void sleep(uint32_t ms) override;
    int64_t frequency() override { return 1000; }
    int64_t counter() override;

    std::vector<uint32_t> waits() const;  // every Delay argument since the last take or clear
    std::vector<uint32_t> takeWaits();    // the same, and clears them
    std::vector<Wait> stampedWaits() const;
    void clearWaits();
    int64_t now() const;                  // virtual milliseconds since construction

    // Called on the waiting thread as each wait is recorded, before the wait is held.
    void onWait(std::function<void(const Wait&)> observer);

    // The next Delay(ms), on any thread, holds its thread until release().
    void holdAt(uint32_t ms);
    bool holding() const;  // a thread is held now
    void release();        // lets a held thread go, and drops a hold not reached yet

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::vector<Wait> m_waits;
    std::function<void(const Wait&)> m_observer;
    bool m_holdArmed = false;
    uint32_t m_holdMs = 0;
    bool m_holding = false;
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
