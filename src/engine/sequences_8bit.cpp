// The 8-bit family over the direct command set: 8-byte data reports from image byte 16.
#include "programming_sequences.h"

#include "isp_command.h"
#include "sequence_run.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kFirstDataByte = 16;  // word 8; bytes 0 to 15 are never sent

enum class Option { Merge, Unchanged, None };

// The image must hold the data reports (16 + 8 per packet), the summed bytes and, when the option
// is touched, the 8 option bytes at word OptionWord; for example, PacketCount 100, ByteSumLength
// 1792 and OptionWord 0x3F8 need max(816, 1792, 2040) = 2040 bytes.
uint32_t imageBytesNeeded(const ChipInfo& info, Option option)
{
    uint32_t bytes = std::max<uint32_t>(kFirstDataByte + 8u * info.PacketCount, info.ByteSumLength);
    if (option != Option::None)
        bytes = std::max<uint32_t>(bytes, 2 * info.OptionWord + 8);
    return bytes;
}

// The device's option may be written only when every security bit of the mask is set in byte 6.
bool securityAllowsWrite(const uint8_t* deviceOption, uint16_t mask)
{
    return (deviceOption[6] & (mask & 0xFF)) == mask;
}

bool codeOptionUpdate(SequenceRun& run, Option option)
{
    uint32_t words[2] = {};
    if (!run.guarded(run.m_isp->GetCodeOption(words), kRowGetCodeOption))
        return false;
    uint8_t device[8];
    OptionWordsToBytes(words, 2, device);
    if (!securityAllowsWrite(device, run.m_info->SecurityMask)) {
        AddLog(QStringLiteral("Code option is protected; not updated."), run.list());
        // A protected option is left as the device has it, and the sequence still goes on to
        // verify.
        return true;
    }
    uint8_t* imageOption = run.m_image + 2 * run.m_info->OptionWord;
    // Merge keeps the device's bytes 0 and 1 by writing them into the image buffer itself, so the
    // later verify sums them as they are now.
    if (option == Option::Merge) {
        imageOption[0] = device[0];
        imageOption[1] = device[1];
    }
    uint32_t out[2];
    OptionBytesToWords(imageOption, 2, out);
    if (!run.guarded(run.m_isp->SetCodeOption(out), kRowSetCodeOption))
        return false;
    if (!run.guarded(run.m_isp->GetCodeOption(words), kRowGetCodeOption))
        return false;
    OptionWordsToBytes(words, 2, device);
    // A read-back that differs is only logged: the verify step decides.
    if (std::memcmp(device, imageOption, 8) != 0)
        AddLog(QStringLiteral("Code option read back differs."), run.list());
    return true;
}

// These are the per-member switches of runFamily: the crystal prompt, the encryption command, and
// how the code option is treated.
struct Steps {
    bool xtalCheck = false;
    bool encryption = false;
    Option option = Option::Merge;
};

bool runFamily(UpdateJob* job, const Steps& steps)
{
    SequenceRun run(job);
    // Without a chip record ready() fails anyway; the 0 only keeps *m_info from being read.
    if (!run.ready(run.m_info ? imageBytesNeeded(*run.m_info, steps.option) : 0))
        return false;
    if (!run.password())
        return false;
    // The crystal bits are compared before the erase, so declining the prompt stops the run with
    // the flash untouched.
    if (steps.xtalCheck) {
        uint32_t words[2] = {};
        if (!run.guarded(run.m_isp->GetCodeOption(words), kRowGetCodeOption))
            return false;
        uint8_t device[8];
        OptionWordsToBytes(words, 2, device);
        if (!CheckXtalSetting(run.window(), device, job->Kind))
            return false;
    }
    if (steps.encryption && !run.encryption())
        return false;
    if (!run.erase() || !run.blankCheck())
        return false;
    // The data starts at image byte 16 and the bar reaches 100 before the option step.
    if (!run.program8(kFirstDataByte, 100, true))
        return false;
    if (steps.option != Option::None && !codeOptionUpdate(run, steps.option))
        return false;
    if (!run.verify())
        return false;
    run.m_isp->ReturnUserMode();  // the device is programmed and verified whatever this gives
    return true;
}

} // namespace

bool IspUpdateMergeOption(UpdateJob* job)
{
    return runFamily(job, Steps{false, false, Option::Merge});
}

bool IspUpdateMergeOptionEnc0(UpdateJob* job)
{
    return runFamily(job, Steps{false, true, Option::Merge});
}

bool IspUpdateXtalCheck(UpdateJob* job)
{
    return runFamily(job, Steps{true, true, Option::Unchanged});
}

// This runs exactly as IspUpdateXtalCheck.
bool IspUpdateXtalCheckW(UpdateJob* job)
{
    return IspUpdateXtalCheck(job);
}

bool IspUpdateNoOption(UpdateJob* job)
{
    return runFamily(job, Steps{false, false, Option::None});
}

bool CheckXtalSetting(RunWindow* window, const uint8_t* deviceOption, int kind)
{
    // It fails without any prompt for a kind outside the table, a kind with no chip record, or a
    // null device option.
    if (kind < 0 || kind >= KIND_COUNT || !g_DeviceKind[kind].ChipInfo || !deviceOption)
        return false;
    const ChipInfo& info = *g_DeviceKind[kind].ChipInfo;
    // The image side is read from g_byKV8Image, not from the job's buffer, and its 8 option bytes
    // at 2 × OptionWord must lie within KV8_IMAGE_SIZE.
    if (2 * info.OptionWord + 8 > KV8_IMAGE_SIZE)
        return false;
    const uint8_t mask = static_cast<uint8_t>(info.XtalMask);
    const uint8_t* imageOption = g_byKV8Image + 2 * info.OptionWord;
    // Only the XtalMask bits of byte 6 count; for example, mask 0x07 with device 0x35 and image
    // 0x15 agree, since both give 0x05.
    if ((deviceOption[6] & mask) == (imageOption[6] & mask))
        return true;
    if (!window)
        return false;
    // Yes lets the sequence go on despite the mismatch; No stops it, as a missing window does.
    return window->messageBox(QStringLiteral("X'tal setting in code option does not match!! Do you want to continue?"),
                              QStringLiteral("Error"), MB_YESNO)
        == IDYES;
}
