/*
 * Runs Delay against a RecordingClock, which takes the real clock's place while it lives and
 * records sleeps, busy waits and counter reads. Under 5 ms Delay only busy-waits; from 5 ms it
 * sleeps and then busy-waits as long again.
 */
#include "delay.h"
#include "scripted_device.h"

#include <gtest/gtest.h>

namespace {

TEST(Delay, ShortWaitsOnlyBusyWait)
{
    RecordingClock clock;
    Delay(4);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_GE(clock.now, 4);
    // The busy wait may pass its target a little, by less than 4 here.
    EXPECT_LT(clock.now, 8);
    EXPECT_EQ(clock.waits, (std::vector<uint32_t>{4}));
}

TEST(Delay, FromFiveMillisecondsSleepsThenBusyWaitsAsLongAgain)
{
    RecordingClock clock;
    Delay(5);
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{5}));
    // The busy part is measured from after the sleep.
    EXPECT_GE(clock.now, 10);
    EXPECT_LT(clock.now, 14);

    clock.now = 0;
    Delay(500);
    EXPECT_EQ(clock.sleeps.back(), 500u);
    EXPECT_GE(clock.now, 1000);
    EXPECT_LT(clock.now, 1004);
}

TEST(Delay, ZeroReturnsOnceTheCounterMoved)
{
    RecordingClock clock;
    Delay(0);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(clock.reads, 2);
}

TEST(Delay, RealClockIsRestored)
{
    DelayClock* real = GetDelayClock();
    {
        RecordingClock clock;
        EXPECT_EQ(GetDelayClock(), &clock);
    }
    EXPECT_EQ(GetDelayClock(), real);
    Delay(0);
}

} // namespace
