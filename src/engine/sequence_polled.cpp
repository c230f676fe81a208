// The polled chip: every command's reply is fetched by polling, every data report acknowledged.
#include "programming_sequences.h"

#include "isp_command.h"
#include "sequence_run.h"

#include <algorithm>
#include <cstring>

namespace {

// Data packets start at image byte 8, and EnableProgram2 takes this position as a word address (8
// / 2 = 4).
constexpr uint32_t kFirstDataByte = 8;  // word 4
constexpr int kAckAttempts = 3;

// Reads up to three 8-byte replies and gives true as soon as one has 0xFA at byte 4. A failed read
// uses up an attempt too.
bool acknowledged(ISP_Command* isp, uint8_t* reply)
{
    for (int attempt = 0; attempt < kAckAttempts; ++attempt) {
        if (isp->ReadData8(reply, 8) && reply[4] == 0xFA)
            return true;
    }
    return false;
}

} // namespace

bool IspUpdatePolled(UpdateJob* job)
{
    SequenceRun run(job);
    const ChipInfo* info = run.m_info;
    // The image must cover the last data packet, the byte-sum span and the 8 option bytes at byte
    // 2 * OptionWord. For example, PacketCount 2, ByteSumLength 20 and OptionWord 10 give max(24,
    // 20, 28) = 28.
    const uint32_t needed = info ? std::max({kFirstDataByte + 8u * info->PacketCount, info->ByteSumLength,
                                             2 * info->OptionWord + 8})
                                 : 0;
    if (!run.ready(needed))
        return false;
    ISP_Command* isp = run.m_isp;
    uint8_t first[8] = {};   // X'tal check, then the acknowledgement replies
    uint8_t second[8] = {};  // code-option update
    uint32_t words[2] = {};

    if (!run.guarded(isp->CompareISPPassword2(job->Password), kRowCompareIspPassword))
        return false;
    if (!run.guarded(isp->GetCodeOption2(words), kRowGetCodeOption))
        return false;
    OptionWordsToBytes(words, 2, first);
    // The crystal settings of the device are compared with the image's before anything is erased,
    // so a No ends the run with the chip unchanged.
    if (!CheckXtalSetting(run.window(), first, job->Kind))
        return false;
    if (!run.guarded(isp->SetEncryptionAlgorithm2(0), kRowSetEncryptionAlgorithm))
        return false;

    run.stage(STEP_CHIP_ERASING);
    if (!run.guarded(isp->EnableErase2(info->EraseAddress, static_cast<uint8_t>(info->EraseCount)), kRowEnableErase))
        return false;
    // Each progress step waits one EraseStepDelay, and then GetChipEraseResult2 asks the device
    // for the outcome of the erase.
    for (int i = 1; i <= 100; ++i) {
        run.position(i);
        run.wait(job->EraseStepDelay);
    }
    if (!run.guarded(isp->GetChipEraseResult2(), kRowEnableErase2))
        return false;

    uint16_t sum = 0;
    if (!run.guarded(isp->GetCheckSum2(0, &sum), kRowGetCheckSum2))
        return false;
    if (sum != info->BlankSum) {
        AddLog(QStringLiteral("Blank Check Failed!!"), run.list());
        return false;
    }

    run.stage(STEP_PROGRAMMING);
    const int n = info->PacketCount;
    if (!run.guarded(isp->EnableProgram2(kFirstDataByte / 2, static_cast<uint16_t>(n)), kRowEnableProgram2))
        return false;
    for (int i = 0; i < n; ++i) {
        if (!isp->WriteData8(run.m_image + kFirstDataByte + 8 * i, 8)) {
            AddLog(QStringLiteral("Write Data Failed!!"), run.list());
            return false;
        }
        // Progress is set after each write but before that packet's acknowledgement. A missing
        // 0xFA ends the run without a log line from this function.
        run.position(100 * i / n + 1);
        run.wait(job->ProgressDelay);
        if (!acknowledged(isp, first))
            return false;
    }
    run.position(100);

    if (!run.guarded(isp->GetCodeOption2(words), kRowGetCodeOption2))
        return false;
    OptionWordsToBytes(words, 2, second);
    // The code option is rewritten from the image's eight bytes only when option byte 6, read back
    // after programming, has every security-mask bit set. A read-back that differs is logged but
    // does not fail the run.
    if ((second[6] & (info->SecurityMask & 0xFF)) == info->SecurityMask) {
        const uint8_t* imageOption = run.m_image + 2 * info->OptionWord;
        uint32_t out[2];
        OptionBytesToWords(imageOption, 2, out);
        if (!run.guarded(isp->SetCodeOption2(out), kRowSetCodeOption2))
            return false;
        if (!run.guarded(isp->GetCodeOption2(words), kRowGetCodeOption2))
            return false;
        OptionWordsToBytes(words, 2, second);
        if (std::memcmp(second, imageOption, 8) != 0)
            AddLog(QStringLiteral("Code option read back differs."), run.list());
    }

    if (!run.guarded(isp->GetCheckSum2(0, &sum), kRowGetCheckSum2))
        return false;
    // The device's checksum from address 0 must equal ByteSum over ByteSumLength image bytes, cut
    // to 16 bits.
    if (sum != static_cast<uint16_t>(ByteSum(run.m_image, info->ByteSumLength))) {
        AddLog(QStringLiteral("Verify Check Sum Failed!!"), run.list());
        return false;
    }
    // Unlike the 32-bit sequence, a failed return to user mode fails the run here.
    return run.guarded(isp->ReturnUserMode2(), kRowReturnUserMode2);
}
