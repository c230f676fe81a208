/*
 * Provides per-chip entry points that identify the connected device before programming it. Each
 * runs prologue(), which checks the job and the image, sets the vendor and product ID and makes
 * the boot jump. It then reads the firmware version into g_dwDeviceFwVersion, checks its chip id
 * against the kind's table entry, and selects the chip record from ChipInfoBase plus the variant
 * byte. The record is stored in the shared g_DeviceKind entry, where the sequence's SequenceRun
 * picks it up, so it must be set before the sequence is called. runKv8 also checks the image's own
 * version and dispatches by variant through VersionRules.
 */
#include "update_procedures.h"

#include "boot_jump.h"
#include "chip_catalogue.h"
#include "isp_command.h"
#include "programming_sequences.h"
#include "update_job.h"

namespace {

using Sequence = bool (*)(UpdateJob*);

constexpr uint16_t kPolledForeignPid = 0x7509;

struct VersionRules {
    bool polled = false;               // Enter ISP Mode and the polled version read
    bool familyOnly = false;           // image version: bytes 0 and 1 only
    Sequence exception = nullptr;      // image without a version (variant 0); null: fails
    // Indexed by the variant byte; variants 2 and up have no slot and fail.
    Sequence variants[2] = {nullptr, nullptr};
};

uint8_t byteOf(uint32_t word, int index)
{
    return static_cast<uint8_t>(word >> (8 * index));
}

bool fail(int row, DlgItem list)
{
    return CheckIspResult(RETURN_ACK_FAILED, row, list);
}

// Checks that need no transfer, then the vendor and product ID and the boot jump.
bool prologue(UpdateJob* job, bool polled)
{
    if (!job || !job->Isp || job->Kind < 0 || job->Kind >= KIND_COUNT)
        return false;
    // This case returns false without a log line.
    if (polled && job->Vid != KV_MAKER_VID && job->Pid == kPolledForeignPid)
        return false;
    if (ImageBufferSize(g_DeviceKind[job->Kind].ImageBuffer) == 0) {
        AddLog(QStringLiteral("No image for this chip."), DlgItem{job->DialogWnd, job->ListId});
        return false;
    }
    job->Isp->SetVidPid(job->Vid, job->Pid);
    return ReturnBootMode(job->DialogWnd, job->Vid, job->Pid, job->Kind);
}

bool runKv8(UpdateJob* job, const VersionRules& rules)
{
    if (!prologue(job, rules.polled))
        return false;
    const DlgItem list{job->DialogWnd, job->ListId};
    ISP_Command* isp = job->Isp;
    if (rules.polled && !CheckIspResult(isp->EnterISPMode(), kRowEnterIspMode, list))
        return false;
    const int read = rules.polled ? isp->GetFirmwareVersion2(&g_dwDeviceFwVersion[0])
                                  : isp->GetFirmwareVersion(&g_dwDeviceFwVersion[0]);
    if (!CheckIspResult(read, kRowGetFirmwareVersion, list))
        return false;

    DeviceKindEntry& entry = g_DeviceKind[job->Kind];
    const uint32_t version = g_dwDeviceFwVersion[0];
    // Bytes 0 and 1 of the version word must equal the entry's FwId; bytes 2 and 3 are then stored
    // in the entry as read.
    if (byteOf(version, 0) != entry.FwId[0] || byteOf(version, 1) != entry.FwId[1])
        return fail(kRowNotThisChip, list);

    entry.FwByte2 = byteOf(version, 2);
    entry.FwByte3 = byteOf(version, 3);
    const int variant = entry.FwByte3;
    // For example, ChipInfoBase 5 with byte 3 = 1 selects g_ChipInfo[6]; the variant is a byte, so
    // only the upper bound needs testing.
    const int index = entry.ChipInfoBase + variant;
    if (index >= CHIP_INFO_COUNT)
        return fail(kRowUnsupportedVariant, list);
    entry.ChipInfoIndex = static_cast<uint8_t>(index);
    entry.ChipInfo = &g_ChipInfo[index];

    // FwVersionWord is a word address: word 0x100 puts the image's 4 version bytes at byte 0x200.
    const uint32_t offset = 2 * entry.ChipInfo->FwVersionWord;
    if (offset + 4 > ImageBufferSize(entry.ImageBuffer))
        return fail(kRowImageVersion, list);
    const uint8_t* image = entry.ImageBuffer + offset;
    const bool familyMatches = image[0] == byteOf(version, 0) && image[1] == byteOf(version, 1);
    // familyOnly ignores the image's bytes 2 and 3, so an image for either variant of the family
    // passes.
    const bool matches = familyMatches
        && (rules.familyOnly || (image[2] == byteOf(version, 2) && image[3] == byteOf(version, 3)));
    if (!matches) {
        // An image that carries no version (bytes 0 to 2 zero) is taken for variant 0 by some chips.
        if (rules.exception && variant == 0 && image[0] == 0 && image[1] == 0 && image[2] == 0)
            return rules.exception(job);
        return fail(kRowImageVersion, list);
    }
    // A null slot, such as variant 1 of IspProcedure_KV8F6160, fails as unsupported even though
    // the version matched.
    const Sequence sequence = variant < 2 ? rules.variants[variant] : nullptr;
    if (!sequence)
        return fail(kRowUnsupportedVariant, list);
    return sequence(job);
}

bool securityByteAllowed(uint8_t value)
{
    return value == 0xFF || value == 0xA5 || value == 0x5A;
}

} // namespace

bool IspProcedure_KV8F6130(UpdateJob* job)
{
    // Every path, the versionless image included, ends in the same crystal-checked sequence.
    return runKv8(job, {false, false, IspUpdateXtalCheckW, {IspUpdateXtalCheckW, IspUpdateXtalCheckW}});
}

bool IspProcedure_KV8F6150(UpdateJob* job)
{
    return runKv8(job, {false, false, IspUpdateMergeOptionEnc0, {IspUpdateMergeOptionEnc0, IspUpdateMergeOption}});
}

bool IspProcedure_KV8F6160(UpdateJob* job)
{
    // With no exception set, an image without a version fails here.
    return runKv8(job, {false, false, nullptr, {IspUpdateXtalCheck, nullptr}});
}

bool IspProcedure_KV8F6130B(UpdateJob* job)
{
    return runKv8(job, {false, false, IspUpdateXtalCheck, {IspUpdateXtalCheck, nullptr}});
}

bool IspProcedure_KV8F6150B(UpdateJob* job)
{
    // The versionless image runs the Enc0 member although a matching variant 0 merges without it.
    return runKv8(job, {false, false, IspUpdateMergeOptionEnc0, {IspUpdateMergeOption, nullptr}});
}

bool IspProcedure_KV8F61R50(UpdateJob* job)
{
    // This is the only kind shown that uses Enter ISP Mode, the polled version read and the
    // vendor/product test in prologue().
    return runKv8(job, {true, false, nullptr, {IspUpdatePolled, nullptr}});
}

bool IspProcedure_KV8F6147D(UpdateJob* job)
{
    // Variant 0 leaves the code option alone, while variant 1 also rewrites the option page.
    return runKv8(job, {false, true, nullptr, {IspUpdateNoOption, IspUpdateOptionPage}});
}

bool IspProcedure_KV8F61R48B(UpdateJob* job)
{
    return runKv8(job, {false, true, nullptr, {IspUpdateOptionPage64, nullptr}});
}

bool IspProcedure_KV32(UpdateJob* job)
{
    if (!prologue(job, false))
        return false;
    const DlgItem list{job->DialogWnd, job->ListId};
    if (!CheckIspResult(job->Isp->GetFirmwareVersion64(&g_dwDeviceFwVersion[0], &g_dwDeviceFwVersion[1]),
                        kRowGetFirmwareVersion, list))
        return false;

    DeviceKindEntry& entry = g_DeviceKind[job->Kind];
    const uint32_t first = g_dwDeviceFwVersion[0];
    const uint32_t second = g_dwDeviceFwVersion[1];
    if (byteOf(first, 0) != entry.FwId[0] || byteOf(first, 1) != entry.FwId[1])
        return fail(kRowNotThisChip, list);
    // Bytes 2 and 3 name which of the three chips answers.
    if (byteOf(first, 2) != entry.FwByte2 || byteOf(first, 3) != entry.FwByte3)
        return fail(kRowNotThisChip, list);
    // Each of the two upper bytes of the second version word must be one of three values, or the
    // device counts as another chip.
    if (!securityByteAllowed(byteOf(second, 2)) || !securityByteAllowed(byteOf(second, 3)))
        return fail(kRowNotThisChip, list);

    const int variant = byteOf(first, 2);
    const int index = entry.ChipInfoBase + variant;
    if (index >= CHIP_INFO_COUNT)
        return fail(kRowUnsupportedVariant, list);
    entry.ChipInfoIndex = static_cast<uint8_t>(index);
    entry.ChipInfo = &g_ChipInfo[index];
    // Only variant 0 has a sequence; the variant's record has already been stored in the entry
    // when this fails.
    if (variant != 0)
        return fail(kRowUnsupportedVariant, list);
    return IspUpdate32(job);
}
