/*
 * Tests VirtualClock through Delay in two ways. First, waits are recorded in order and pass in
 * virtual time only. Second, two threads call Delay at once, every wait is kept, and the earlier
 * clock comes back when the scoped one ends.
 */
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(VirtualClock, RecordsWaitsInOrderAndReturnsAtOnce)
{
    sim::ScopedVirtualClock clock;
    EXPECT_EQ(GetDelayClock(), &clock);
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t ms : {10u, 0u, 4u, 5u, 150u})
        Delay(ms);
    for (int i = 0; i < 100; ++i)
        Delay(1000);  // 200 s of real waiting
    // A hundred waits of 1000 ms on the real clock would far exceed this 5-second bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    std::vector<uint32_t> waits = clock.takeWaits();
    ASSERT_EQ(waits.size(), 105u);
    EXPECT_EQ(std::vector<uint32_t>(waits.begin(), waits.begin() + 5), (std::vector<uint32_t>{10, 0, 4, 5, 150}));
    EXPECT_TRUE(clock.waits().empty());
    // Sleep and busy wait both pass in virtual time: about twice each wait of 5 ms and more.
    EXPECT_GE(clock.now(), 2 * (10 + 5 + 150 + 100 * 1000) + 4);
    Delay(7);
    clock.clearWaits();
    EXPECT_TRUE(clock.waits().empty());
}

TEST(VirtualClock, SafeFromTwoThreadsAndRestoresTheRealClock)
{
    // Saved before the scoped clock installs itself, to check that its destructor puts this one
    // back.
    DelayClock* real = GetDelayClock();
    {
        sim::ScopedVirtualClock clock;
        std::thread worker([] {
            for (int i = 0; i < 500; ++i)
                Delay(11);
        });
        for (int i = 0; i < 500; ++i)
            Delay(3);
        worker.join();
        const std::vector<uint32_t> waits = clock.waits();
        EXPECT_EQ(std::count(waits.begin(), waits.end(), 11u), 500);
        EXPECT_EQ(std::count(waits.begin(), waits.end(), 3u), 500);
    }
    EXPECT_EQ(GetDelayClock(), real);
}

} // namespace
