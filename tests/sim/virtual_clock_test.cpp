/*
 * Tests VirtualClock through the global Delay. It checks that waits are recorded in call order
 * with no real waiting, that concurrent calls from two threads lose none, and that the scoped
 * clock puts the previous one back. It also holds one thread in one wait until release, and orders
 * clock waits against a simulated device's transfers in a merged trace.
 */
#include "sim_fixture.h"
#include "trace.h"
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    std::vector<uint32_t> waits = clock.takeWaits();
    // 105 is the five listed waits plus the hundred of 1000 ms.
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
        // The test counts rather than compares order, since the two threads interleave freely; 500
        // of each means no record was lost.
        EXPECT_EQ(std::count(waits.begin(), waits.end(), 11u), 500);
        EXPECT_EQ(std::count(waits.begin(), waits.end(), 3u), 500);
    }
    EXPECT_EQ(GetDelayClock(), real);
}

TEST(VirtualClock, HoldsAThreadInAWaitUntilReleased)
{
    sim::ScopedVirtualClock clock;
    clock.holdAt(17);
    std::atomic<int> passed{0};
    std::thread worker([&passed] {
        Delay(3);
        Delay(17);  // held here
        passed = 1;
        Delay(17);  // a hold stops one wait only
        passed = 2;
    });
    // holding() turns true only once the worker is parked inside requested(), after its Delay(3)
    // has passed unheld.
    while (!clock.holding())
        std::this_thread::yield();
    EXPECT_EQ(passed, 0);
    EXPECT_EQ(clock.waits(), (std::vector<uint32_t>{3, 17}));
    clock.release();
    worker.join();
    EXPECT_EQ(passed, 2);
    EXPECT_FALSE(clock.holding());

    // A hold not reached is dropped by release.
    clock.holdAt(5);
    clock.release();
    // This would block the thread for good if the dropped hold were still armed.
    Delay(5);
}

class TraceOrder : public SimFixture {};

// The clock's waits and a device's transfers merge in the order they happened.
TEST_F(TraceOrder, MergesWaitsAndTransfers)
{
    attach(0);
    const uint8_t password[4] = {0x12, 0x34, 0x56, 0x78};
    ASSERT_EQ(isp.CompareISPPassword(password), RETURN_OK);
    ASSERT_EQ(isp.EnableErase(0, 0x40), RETURN_OK);
    Delay(17);
    ASSERT_EQ(isp.GetChipEraseResult(), RETURN_OK);
    const sim::Trace trace = sim::merge({sim::traceOf(backend.device(0)), sim::traceOf(clock)});
    // The test's own Delay(17) is expected between send 04 and read 04, interleaved with the
    // device's transfers by stamp.
    EXPECT_EQ(sim::textsFrom(trace, 0, 100),
              (std::vector<std::string>{"send 02", "wait 5", "read 02", "send 04", "wait 17", "read 04"}));
    // Stamps strictly increase, so no two events share one.
    for (size_t i = 1; i < trace.size(); ++i)
        EXPECT_LT(trace[i - 1].stamp, trace[i].stamp);
}

} // namespace
