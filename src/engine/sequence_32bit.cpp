// 32-bit chips: 64-byte command set, status reports carry the device's checksums.
#include "programming_sequences.h"

#include "isp_command.h"
#include "sequence_run.h"

#include <algorithm>

namespace {

// Level 0 gives 0xFFFF, levels 1 and 2 give fixed words, and every other value, negatives
// included, falls to 0x55AA.
uint16_t securityWord(int level)
{
    switch (level) {
    case 0:
        return 0xFFFF;
    case 1:
        return 0x5A5A;
    case 2:
        return 0xA5A5;
    default:
        return 0x55AA;
    }
}

// Bytes 8 (low) and 9 of a status report; nothing else of it is looked at.
bool readStatusSum(SequenceRun& run, uint16_t* sum)
{
    uint8_t status[64] = {};
    if (!run.m_isp->ReadData64(status, 64)) {
        AddLog(QStringLiteral("Read Status Failed!!"), run.list());
        return false;
    }
    *sum = static_cast<uint16_t>(status[8] + 256 * status[9]);
    return true;
}

} // namespace

bool IspUpdate32(UpdateJob* job)
{
    SequenceRun run(job);
    const ChipInfo* info = run.m_info;
    // The image must reach both the end of the last 64-byte packet and the checksum span. For
    // example, PacketCount 4 and WordSumLength 300 need max(256, 300) = 300 bytes.
    const uint32_t needed = info ? std::max(64u * info->PacketCount, info->WordSumLength) : 0;
    if (!run.ready(needed, false))
        return false;
    ISP_Command* isp = run.m_isp;
    const uint16_t security = securityWord(job->SecurityLevel);

    if (!run.guarded(isp->CompareISPPassword64(info->EraseAddress, info->EraseCount), kRowCompareIspPassword))
        return false;

    run.stage(STEP_CHIP_ERASING);
    if (!run.guarded(isp->EnableErase64(info->EraseAddress, static_cast<uint8_t>(info->EraseCount)), kRowEnableErase))
        return false;
    // Progress runs from 1 to 100 during the erase. Each step waits EraseRepeat times
    // EraseStepDelay, so the status read comes only after that whole time.
    for (int i = 1; i <= 100; ++i) {
        run.position(i);
        for (int r = 0; r < info->EraseRepeat; ++r)
            run.wait(job->EraseStepDelay);
    }

    uint16_t sum = 0;
    if (!readStatusSum(run, &sum))
        return false;
    if (sum != info->BlankSum) {
        AddLog(QStringLiteral("Blank Check Failed!!"), run.list());
        return false;
    }

    run.stage(STEP_PROGRAMMING);
    const int n = info->PacketCount;
    if (!run.guarded(isp->EnableProgram64(0, static_cast<uint16_t>(n)), kRowEnableProgram))
        return false;
    for (int i = 0; i < n; ++i) {
        if (!isp->WriteData64(run.m_image + 64 * i, 64)) {
            AddLog(QStringLiteral("Write Data Failed!!"), run.list());
            return false;
        }
        run.wait(job->PacketDelay);
        // With n = 4 the packets show 1, 26, 51 and 76, and the line after the loop sets 100.
        run.position(100 * i / n + 1);
        run.wait(job->ProgressDelay);
    }
    run.position(100);

    if (!readStatusSum(run, &sum))
        return false;
    // The device's sum is compared with WordSum16 over the first WordSumLength image bytes, since
    // packets start at image byte 0.
    if (sum != WordSum16(run.m_image, info->WordSumLength)) {
        AddLog(QStringLiteral("Verify Check Sum Failed!!"), run.list());
        return false;
    }

    // The device's own version bytes 0 and 1, then the security word, low byte first; the
    // version store keeps what was sent.
    g_dwDeviceFwVersion[1] = (g_dwDeviceFwVersion[1] & 0x0000FFFFu) | uint32_t(security) << 16;
    // The high half of g_dwDeviceFwVersion[1] now holds the security word, so the parameter is its
    // low two bytes followed by that word.
    const uint8_t parameter[4] = {
        uint8_t(g_dwDeviceFwVersion[1]), uint8_t(g_dwDeviceFwVersion[1] >> 8),
        uint8_t(security), uint8_t(security >> 8)};
    if (!run.guarded(isp->SetEncryptionAlgorithm64(parameter), kRowSetEncryptionAlgorithm))
        return false;
    // The result of ReturnUserMode is not looked at; the run counts as done once the encryption
    // command has succeeded.
    isp->ReturnUserMode();
    return true;
}
