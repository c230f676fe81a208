// Wall time of a full update of each chip kind against a simulated device, on the real clock,
// next to the sum of the waits the update asks of Delay (a wait of 5 ms or more counted twice,
// as Delay sleeps and then busy-waits it again). The ratio shows what the tool adds on top.
//
//   update_bench              every kind, without and with 1 ms latency per transfer
//   update_bench 0 8/1 9      only these kinds (kind/variant)
#include "chip_catalogue.h"
#include "delay.h"
#include "isp_command.h"
#include "krv_hid.h"
#include "option_page.h"
#include "run_window.h"
#include "sample_firmware.h"
#include "sim_backend.h"
#include "update_job.h"
#include "update_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The real clock, counting what is asked of it.
class CountingClock : public DelayClock {
public:
    explicit CountingClock(DelayClock* real)
        : m_real(real)
    {
    }
    // 3 ms adds 3 to the tally, while 10 ms adds 20.
    void requested(uint32_t ms) override { m_prescribedMs += ms >= 5 ? 2.0 * ms : double(ms); }
    void sleep(uint32_t ms) override { m_real->sleep(ms); }
    int64_t frequency() override { return m_real->frequency(); }
    int64_t counter() override { return m_real->counter(); }
    // Returns the tally since the last call and clears it. runOnce calls it before the update, to
    // drop waits from setup, and again after it to read the update's own.
    double takePrescribedMs()
    {
        const double ms = m_prescribedMs;
        m_prescribedMs = 0;
        return ms;
    }

private:
    // Not owned; main passes the clock that was installed before this one.
    DelayClock* m_real;
    double m_prescribedMs = 0;
};

// Answers every call at once; the worker side never waits on it here.
class QuietWindow : public RunWindow {
public:
    void sendProgressPos(int, int) override {}
    void setControlText(int, const QString&) override {}
    // Every box gets IDYES, whatever its style.
    int messageBox(const QString&, const QString&, unsigned) override { return IDYES; }
    void postUpdateComplete(bool) override {}
};

struct Row {
    // A row pairs a chip kind with its variant, which parseRows keeps to 0 or 1.
    int kind;
    int variant;
};

struct Result {
    // ok stays false when the open fails, and after the run it also needs a device with no
    // protocol errors.
    bool ok = false;
    double wallMs = 0;
    double prescribedMs = 0;
};

void loadImage(int kind, int variant)
{
    // 32-bit kinds use the 32-bit image buffer and the rest the 8-bit one. The sample image is
    // copied in, and that buffer becomes the kind's ImageBuffer. The third argument differs per
    // row: 8/1 gives 129.
    uint8_t* buffer = IsKv32Kind(kind) ? g_byKV32Image : g_byKV8Image;
    const std::vector<uint8_t> image = sample::image(kind, variant, unsigned(kind * 16 + variant));
    std::copy(image.begin(), image.end(), buffer);
    g_DeviceKind[kind].ImageBuffer = buffer;
}

Result runOnce(const Row& row, std::chrono::microseconds latency, CountingClock& clock)
{
    // The HID state and the kind table are reset so nothing from the previous row carries over.
    KRV_Reset();
    ResetDeviceKinds();
    sim::SimBackend backend;
    backend.install();
    sim::SimDevice& device = backend.addDevice(row.kind);
    device.setVariant(row.variant);
    loadImage(row.kind, row.variant);
    const uint8_t* image = g_DeviceKind[row.kind].ImageBuffer;
    // The device's boot area starts as the image's leading bootAreaLength bytes.
    device.setBootArea(std::vector<uint8_t>(image, image + device.bootAreaLength()));
    KRV_Set_ReportLength(ReportPayloadForKind(row.kind));
    Result result;
    // A failed open returns ok false with zero times.
    if (KRV_Open_HID(0x7A3D, 0x7903) != 0)
        return result;
    // Latency is set only after the open, so the open runs without it.
    device.setLatency(latency);

    ISP_Command isp;
    QuietWindow window;
    uint8_t password[4] = {0x12, 0x34, 0x56, 0x78};
    uint8_t uiState = UIS_INITIAL;
    UpdateJob job = MakeUpdateJob(row.kind, 1, 0x7A3D, 0x7903, &isp, {&window, 1008, 1009, 1010}, password, &uiState);

    // Drops waits asked during setup, so prescribedMs covers only the update.
    clock.takePrescribedMs();
    const auto start = std::chrono::steady_clock::now();
    // The procedure runs on this thread, so the wall time spans the whole update.
    result.ok = UpdateProcedureForKind(row.kind)(&job);
    const auto end = std::chrono::steady_clock::now();
    result.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    result.prescribedMs = clock.takePrescribedMs();
    // A procedure that reports success still fails the row if the simulated device logged a
    // protocol error.
    result.ok = result.ok && device.protocolErrors().empty();
    backend.uninstall();
    return result;
}

std::vector<Row> parseRows(int argc, char** argv)
{
    std::vector<Row> rows;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t slash = arg.find('/');
        // atoi reads text that is not a number as 0. "8/1" gives kind 8 variant 1, and "9" gives
        // variant 0.
        const int kind = std::atoi(arg.substr(0, slash).c_str());
        const int variant = slash == std::string::npos ? 0 : std::atoi(arg.substr(slash + 1).c_str());
        // A kind outside 0 to KIND_COUNT - 1 or a variant other than 0 or 1 ends the program with
        // status 2.
        if (kind < 0 || kind >= KIND_COUNT || variant < 0 || variant > 1) {
            std::fprintf(stderr, "not a chip kind: %s (0 to 12, optionally /variant)\n", arg.c_str());
            std::exit(2);
        }
        rows.push_back({kind, variant});
    }
    // With no arguments each kind runs with variant 0, and KIND_KV8F6147D also runs with variant
    // 1.
    if (rows.empty()) {
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            rows.push_back({kind, 0});
            if (kind == KIND_KV8F6147D)
                rows.push_back({kind, 1});
        }
    }
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<Row> rows = parseRows(argc, argv);
    // A stand-in page: the simulated chip takes any bytes.
    uint8_t page[OPTION_PAGE_SIZE];
    for (uint32_t i = 0; i < OPTION_PAGE_SIZE; ++i)
        page[i] = static_cast<uint8_t>(i * 13);
    // Installed once, for all the rows and both latencies.
    InstallOptionPage(page);

    CountingClock clock(GetDelayClock());
    // Installed for every run and removed with SetDelayClock(nullptr) before main returns, since
    // this clock lives on main's stack.
    SetDelayClock(&clock);
    bool allOk = true;
    // Each row runs twice: first with no added latency, then with 1000 µs per transfer, printed as
    // 1 ms.
    for (const int latencyUs : {0, 1000}) {
        std::printf("\nlatency per transfer: %d ms\n", latencyUs / 1000);
        std::printf("%-10s %12s %14s %8s\n", "kind", "wall ms", "prescribed ms", "ratio");
        double wallSum = 0, prescribedSum = 0;
        for (const Row& row : rows) {
            const Result r = runOnce(row, std::chrono::microseconds(latencyUs), clock);
            char name[16];
            std::snprintf(name, sizeof name, "%d/%d", row.kind, row.variant);
            // Wall 1030 over prescribed 1000 prints 1.0300. With nothing prescribed the ratio
            // prints 0 rather than dividing by zero.
            std::printf("%-10s %12.1f %14.1f %8.4f%s\n", name, r.wallMs, r.prescribedMs,
                        r.prescribedMs > 0 ? r.wallMs / r.prescribedMs : 0.0, r.ok ? "" : "  FAILED");
            std::fflush(stdout);
            // Any failed row makes main return 1.
            allOk = allOk && r.ok;
            wallSum += r.wallMs;
            prescribedSum += r.prescribedMs;
        }
        // The total ratio is the sum of wall times over the sum of prescribed times, not a mean of
        // the rows' ratios.
        std::printf("%-10s %12.1f %14.1f %8.4f\n", "all", wallSum, prescribedSum,
                    prescribedSum > 0 ? wallSum / prescribedSum : 0.0);
    }
    SetDelayClock(nullptr);
    KRV_Reset();
    return allOk ? 0 : 1;
}
