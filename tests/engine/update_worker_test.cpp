// The worker over a device mask, and the boot jump that starts every update.
#include "boot_jump.h"
#include "engine_fixture.h"
#include "programming_sequences.h"
#include "update_procedures.h"
#include "update_worker.h"

#include <algorithm>

namespace {

using sim::Match;

class UpdateWorker : public EngineFixture {
protected:
    // `count` devices of kind 1, variant 0, found together as Start finds them.
    std::vector<sim::SimDevice*> devices(int count, int mask)
    {
        std::vector<sim::SimDevice*> out;
        for (int i = 0; i < count; ++i)
            out.push_back(&addDevice(1));
        openDevices(1);
        loadImage(1);
        fillJob(1, mask);
        return out;
    }

    // The waits split at the 500 ms pauses between bit positions (no sequence waits 500 ms).
    std::vector<std::vector<uint32_t>> segments() const
    {
        std::vector<std::vector<uint32_t>> out{{}};
        for (uint32_t ms : clock.waits()) {
            if (ms == 500)
                out.push_back({});
            else
                out.back().push_back(ms);
        }
        return out;
    }

    void expectPostedOnce(bool result)
    {
        ASSERT_FALSE(window.events.empty());
        EXPECT_EQ(window.events.back().kind, RecordingWindow::Kind::Post);
        ASSERT_EQ(window.posts().size(), 1u);
        EXPECT_EQ(window.posts()[0].value, result ? 1 : 0);
    }
};

TEST_F(UpdateWorker, MaskZeroUpdatesNothing)
{
    const auto found = devices(2, 0);
    EXPECT_EQ(IspUpdateThreadProc(&job), 0u);
    EXPECT_TRUE(clock.waits().empty());
    for (sim::SimDevice* device : found)
        EXPECT_TRUE(device->log().empty());
    expectPostedOnce(false);
    EXPECT_EQ(window.events.size(), 1u);
}

TEST_F(UpdateWorker, MaskFiveUpdatesDevicesZeroAndTwo)
{
    const auto found = devices(3, 0x05);
    IspUpdateThreadProc(&job);

    EXPECT_EQ(found[0]->userReturns(), 1);
    EXPECT_TRUE(found[1]->log().empty());
    EXPECT_EQ(found[2]->userReturns(), 1);
    EXPECT_EQ(job.DeviceNo, 3);
    // Waits: device 0's update, 500 after positions 0, 1 and 2, device 2's update in between.
    const auto parts = segments();
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_FALSE(parts[0].empty());
    EXPECT_EQ(parts[0].front(), 10u);  // the boot jump's wait opens an update
    EXPECT_TRUE(parts[1].empty());
    EXPECT_EQ(parts[2], parts[0]);
    EXPECT_TRUE(parts[3].empty());
    expectPostedOnce(true);
    // Each device's sequence started its bar from 0.
    const std::vector<QString> texts = window.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Chip Erasing"), 2);
}

TEST_F(UpdateWorker, FirstDeviceFailsLastSucceeds)
{
    const auto found = devices(2, 0x03);
    found[0]->addTransferFault({Match::DataReport, sim::kAnyCode, 50, 1, true});  // vanishes
    IspUpdateThreadProc(&job);
    EXPECT_TRUE(found[0]->gone());
    EXPECT_EQ(found[1]->userReturns(), 1);
    EXPECT_EQ(segments().size(), 3u);
    expectPostedOnce(true);
}

TEST_F(UpdateWorker, LastDeviceFails)
{
    const auto found = devices(2, 0x03);
    found[1]->configure([](sim::SimDeviceConfig& c) { c.password = {0x87, 0x65, 0x43, 0x21}; });
    IspUpdateThreadProc(&job);
    EXPECT_EQ(found[0]->userReturns(), 1);
    EXPECT_EQ(found[1]->chipErases(), 0);
    EXPECT_EQ(segments().size(), 3u);
    expectPostedOnce(false);
}

// Masks and kinds that name nothing to update fail cleanly: no transfer, the waits of the bit
// positions, and a posted failure.
TEST_F(UpdateWorker, NothingToUpdate)
{
    struct Case {
        int kind;
        int mask;
        size_t waits;
    };
    const auto found = devices(1, 1);
    for (const Case& c : {Case{13, 1, 1}, Case{-1, 1, 1}, Case{1, 0x02, 2}, Case{1, 0x100, 9},
                          Case{1, int(0x80000001u), 0}}) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " mask " << std::hex << c.mask);
        window.clear();
        clock.clearWaits();
        job.Kind = c.kind;
        job.DeviceMask = c.mask;
        IspUpdateThreadProc(&job);
        EXPECT_TRUE(found[0]->log().empty());
        EXPECT_EQ(clock.waits(), std::vector<uint32_t>(c.waits, 500));
        expectPostedOnce(false);
        EXPECT_EQ(window.events.size(), 1u);
    }
}

// Jobs the tables cannot carry fail before anything reaches the device: a kind outside the
// catalogue, no image, or an image buffer too small for the chip.
TEST_F(UpdateWorker, JobsOutsideTheTablesFailCleanly)
{
    const auto found = devices(1, 1);
    using Run = bool (*)(UpdateJob*);
    const Run procedures[] = {IspProcedure_KV8F6130, IspProcedure_KV8F6150,   IspProcedure_KV8F6160,
                              IspProcedure_KV8F6130B, IspProcedure_KV8F6150B, IspProcedure_KV8F61R50,
                              IspProcedure_KV8F6147D, IspProcedure_KV8F61R48B, IspProcedure_KV32};
    const Run sequences[] = {IspUpdateMergeOption, IspUpdateMergeOptionEnc0, IspUpdateXtalCheck,
                             IspUpdateXtalCheckW,  IspUpdateNoOption,        IspUpdatePolled,
                             IspUpdateOptionPage,  IspUpdateOptionPage64,    IspUpdate32};
    for (int kind : {-1, 13, 1000}) {
        job.Kind = kind;
        for (Run run : procedures)
            EXPECT_FALSE(run(&job));
        for (Run run : sequences)
            EXPECT_FALSE(run(&job));
        const uint8_t option[8] = {};
        EXPECT_FALSE(CheckXtalSetting(&window, option, kind));
    }
    // No image for the kind.
    job.Kind = 1;
    g_DeviceKind[1].ImageBuffer = nullptr;
    EXPECT_FALSE(IspProcedure_KV8F6150(&job));
    EXPECT_FALSE(IspUpdateMergeOption(&job));
    // The 8-bit image under a 32-bit kind: its flash does not fit.
    job.Kind = 9;
    g_DeviceKind[9].ImageBuffer = g_byKV8Image;
    EXPECT_FALSE(IspUpdate32(&job));
    EXPECT_TRUE(found[0]->log().empty());
    EXPECT_TRUE(window.events.empty());
    EXPECT_EQ(savedUiState, UIS_INITIAL);
}

// ---- boot jump ----

class BootJump : public EngineFixture {};

TEST_F(BootJump, RequestBytesPerKind)
{
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        SCOPED_TRACE(kind);
        clock.clearWaits();
        sim::SimDevice& device = addDevice(kind);
        openDevices(kind);
        KRV_Select_Device(g_nDeviceNum - 1);
        ASSERT_TRUE(ReturnBootMode(&window, 0x7A3D, 0x7903, kind));
        const std::vector<sim::LogEntry> log = device.log();
        ASSERT_EQ(log.size(), 1u);
        const std::vector<uint8_t> expected = {0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33,
                                               uint8_t(kind == 6 ? 0x81 : 0xCC)};
        EXPECT_EQ(std::vector<uint8_t>(log[0].payload.begin(), log[0].payload.begin() + 8), expected);
        EXPECT_EQ(device.mode(), sim::DeviceMode::Boot);
        EXPECT_EQ(clock.waits(), std::vector<uint32_t>{10});
        // Sent also to a device already in its boot code; only the transfer decides.
        EXPECT_TRUE(ReturnBootMode(&window, 0x7A3D, 0x7903, kind));
    }
    EXPECT_TRUE(window.events.empty());
}

TEST_F(BootJump, UnsentRequestShowsTheErrorAndEndsTheUpdate)
{
    sim::SimDevice& device = prepare(3);
    device.addTransferFault({Match::UserRequest, sim::kAnyCode, 0, 1, false});
    EXPECT_FALSE(UpdateProcedureForKind(3)(&job));
    ASSERT_EQ(window.boxes().size(), 1u);
    EXPECT_EQ(window.boxes()[0].text, "Return Boot Mode Failed!!");
    EXPECT_EQ(window.boxes()[0].caption, "Error");
    EXPECT_EQ(window.boxes()[0].style, MB_OK);
    EXPECT_EQ(window.events.size(), 1u);
    EXPECT_EQ(device.log().size(), 1u);
    EXPECT_TRUE(clock.waits().empty());
}

} // namespace
