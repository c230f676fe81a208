/*
 * Runs one chip kind's update procedure against a ReplyDevice whose replies come from fuzz input,
 * then checks what a successful run leaves behind. RunDeviceReplies decodes the setup header,
 * fills the kind's image and option page from the pattern, and keeps a copy of the image. It then
 * points the HID layer at the device and Delay at a clock that takes no time but caps the number
 * of waits. FuzzWindow and that clock call broken when progress leaves 0 to 100 or the waits pass
 * the cap. After the run, the HID state is reset, one polled kind's foreign product ID is checked,
 * and checkSuccess examines successful runs.
 */
#include "device_reply_harness.h"

#include "chip_catalogue.h"
#include "delay.h"
#include "isp_command.h"
#include "krv_hid.h"
#include "option_page.h"
#include "reply_device.h"
#include "run_window.h"
#include "sim_frame.h"
#include "success_checks.h"
#include "update_job.h"
#include "update_worker.h"

#include <algorithm>
#include <cstring>

namespace {

using device_replies::broken;
using device_replies::InputBytes;
using device_replies::largestPacketCount;
using device_replies::recordOf;
using device_replies::ReplyDevice;

// The product ID that the check after the run in RunDeviceReplies tests for KIND_KV8F61R50.
constexpr uint16_t kPolledForeignPid = 0x7509;

// Waits take no time; the count of them is bounded per run.
class CountingClock final : public DelayClock {
public:
    // Each wait counts against the limit given to start; the wait that goes one past it calls
    // broken.
    void requested(uint32_t) override
    {
        if (++m_calls > m_limit)
            broken("more waits than the run can need");
    }
    // Time only moves in a counter: frequency 1000 makes a tick one millisecond, and each counter
    // read adds a tick, so a busy-wait that polls counter always sees time pass.
    void sleep(uint32_t ms) override { m_now += ms; }
    int64_t frequency() override { return 1000; }
    int64_t counter() override { return ++m_now; }

    // The instance is shared across runs, so each run clears the count and sets its own limit.
    void start(int64_t limit)
    {
        m_calls = 0;
        m_limit = limit;
    }

private:
    int64_t m_now = 0;
    int64_t m_calls = 0;
    int64_t m_limit = 0;
};

class FuzzWindow final : public RunWindow {
public:
    explicit FuzzWindow(bool answerYes)
        : m_answerYes(answerYes)
    {
    }
    void sendProgressPos(int, int pos) override
    {
        if (pos < 0 || pos > 100)
            broken("a progress position outside 0 to 100");
    }
    void setControlText(int, const QString&) override {}
    // Only MB_YESNO boxes are questions; others get IDOK. A No is remembered so checkSuccess can
    // be told of it.
    int messageBox(const QString&, const QString&, unsigned style) override
    {
        if (style != MB_YESNO)
            return IDOK;
        if (!m_answerYes)
            m_answeredNo = true;
        return m_answerYes ? IDYES : IDNO;
    }
    void postUpdateComplete(bool) override {}

    bool answeredNo() const { return m_answeredNo; }

private:
    bool m_answerYes;
    bool m_answeredNo = false;
};

// The image, repeated from the pattern, with the image's version at each of the kind's records.
void buildImage(int kind, const DeviceReplySetup& setup)
{
    uint8_t* image = IsKv32Kind(kind) ? g_byKV32Image : g_byKV8Image;
    const uint32_t size = ImageBufferSize(image);
    for (uint32_t i = 0; i < size; ++i)
        image[i] = setup.pattern.empty() ? 0 : setup.pattern[i % setup.pattern.size()];
    if (!IsKv32Kind(kind)) {
        for (int variant = 0; variant < 2; ++variant) {
            const int index = recordOf(kind, variant);
            // Each variant's record gives a version word index, doubled into a byte offset: word
            // 0x100 puts the four version bytes at 0x200. With no record, or when the four bytes
            // would pass the end, nothing is written.
            const uint32_t at = index < 0 ? size : 2 * g_ChipInfo[index].FwVersionWord;
            if (at + 4 <= size)
                std::memcpy(image + at, setup.imageVersion, 4);
        }
    }
    g_DeviceKind[kind].ImageBuffer = image;

    uint8_t page[OPTION_PAGE_SIZE];
    for (uint32_t i = 0; i < OPTION_PAGE_SIZE; ++i)
        page[i] = setup.pattern.empty() ? 0 : setup.pattern[(i + 7) % setup.pattern.size()];
    // With kNoOptionPage a null page is installed instead of the filled one.
    InstallOptionPage(setup.flags & DeviceReplySetup::kNoOptionPage ? nullptr : page);
}

CountingClock& runClock()
{
    // Static, so the address given to SetDelayClock stays valid after RunDeviceReplies returns.
    static CountingClock instance;
    return instance;
}

} // namespace

std::vector<uint8_t> EncodeDeviceReplySetup(const DeviceReplySetup& setup)
{
    std::vector<uint8_t> bytes(kDeviceReplySetupBytes, 0);
    bytes[0] = setup.kind;
    bytes[1] = setup.flags;
    bytes[2] = static_cast<uint8_t>(setup.securityLevel);
    sim::putWord(&bytes[3], setup.vid);
    sim::putWord(&bytes[5], setup.pid);
    sim::putDword(&bytes[7], setup.version1);
    sim::putDword(&bytes[11], setup.version2);
    std::memcpy(&bytes[15], setup.option, 16);
    std::memcpy(&bytes[31], setup.imageVersion, 4);
    // The length byte holds at most 255: a 300-byte pattern is written as its first 255 bytes.
    const size_t p = std::min<size_t>(setup.pattern.size(), 255);
    bytes[35] = static_cast<uint8_t>(p);
    bytes.insert(bytes.end(), setup.pattern.begin(), setup.pattern.begin() + long(p));
    return bytes;
}

DeviceReplyRun RunDeviceReplies(const uint8_t* data, size_t size)
{
    DeviceReplyRun run;
    // An input shorter than the header runs nothing and returns with ran false.
    if (size < kDeviceReplySetupBytes)
        return run;
    InputBytes input(data, size);
    DeviceReplySetup setup;
    const uint8_t* head = data;
    // Fields are read at the offsets EncodeDeviceReplySetup writes, so an encoded setup decodes to
    // the same values.
    setup.kind = head[0];
    setup.flags = head[1];
    setup.securityLevel = static_cast<int8_t>(head[2]);
    setup.vid = sim::getWord(head + 3);
    setup.pid = sim::getWord(head + 5);
    setup.version1 = sim::getDword(head + 7);
    setup.version2 = sim::getDword(head + 11);
    std::memcpy(setup.option, head + 15, 16);
    std::memcpy(setup.imageVersion, head + 31, 4);
    // The header bytes are taken from input so consumed counts them and the reply ops begin after
    // the pattern.
    for (size_t i = 0; i < kDeviceReplySetupBytes; ++i)
        input.take();
    // The length byte is capped by what is left: a length of 200 with 50 bytes left takes 50 and
    // leaves no reply ops, so every read fails.
    const size_t p = std::min<size_t>(head[35], input.left());
    for (size_t i = 0; i < p; ++i)
        setup.pattern.push_back(*input.take());
    run.ran = true;

    // The kind byte wraps modulo KIND_COUNT.
    const int kind = setup.kind % KIND_COUNT;
    ResetDeviceKinds();
    // The device version words are cleared so none carry over from the previous input.
    g_dwDeviceFwVersion[0] = 0;
    g_dwDeviceFwVersion[1] = 0;
    buildImage(kind, setup);
    const uint8_t* image = g_DeviceKind[kind].ImageBuffer;
    // The image as built, before the run, is what the device and the success checks compare
    // against.
    const std::vector<uint8_t> imageBefore(image, image + ImageBufferSize(image));

    ReplyDevice device(kind, setup, input, imageBefore.data());
    KRV_Reset();
    KRV_Set_Backend(&device);
    KRV_Set_ReportLength(ReportPayloadForKind(kind));
    if (KRV_Open_HID(setup.vid, setup.pid) != 0)
        broken("the device was not found");
    KRV_Select_Device(0);

    SetDelayClock(&runClock());
    // At most three waits per data report, besides the erase steps and the polls.
    runClock().start(3 * int64_t(largestPacketCount(kind)) + 2048);

    FuzzWindow window(setup.flags & DeviceReplySetup::kAnswerYes);
    ISP_Command isp;
    uint8_t password[4] = {0x12, 0x34, 0x56, 0x78};
    uint8_t uiState = 0;
    UpdateJob job = MakeUpdateJob(kind, 1, setup.vid, setup.pid, &isp, {&window, 1, 2, 3}, password, &uiState,
                                  setup.securityLevel);
    job.DeviceNo = 1;

    run.success = UpdateProcedureForKind(kind)(&job);
    run.consumed = input.consumed();
    run.sends = device.sends();
    run.reads = device.reads();
    // The backend is detached and the HID state reset before the checks, so the next input starts
    // fresh.
    KRV_Set_Backend(nullptr);
    KRV_Reset();

    // For this polled kind with a foreign vendor ID and this product ID, a success or any transfer
    // at all is broken.
    if (kind == KIND_KV8F61R50 && setup.vid != KV_MAKER_VID && setup.pid == kPolledForeignPid
        && (run.success || run.sends + run.reads > 0))
        broken("the polled chip's foreign product ID reached the device");
    if (run.success)
        checkSuccess(kind, device, window.answeredNo(), imageBefore);
    return run;
}
