/*
 * Collects, from one update job, the command object, window, device-kind entry, chip record and
 * image buffer, and runs over them the steps the 8-bit sequences share. The constructor resolves
 * every pointer once and leaves null wherever the job, its kind or the entry lacks it, so ready()
 * must pass before any step dereferences them. Each step sends one command, passes its result code
 * to guarded() for logging, and reports its course through stage() and position(). Steps return
 * false at the first failure so that a sequence can stop there.
 */
#include "sequence_run.h"

#include "delay.h"
#include "isp_command.h"

namespace {

// A null job, or a kind outside 0 to KIND_COUNT - 1, gives null, and the constructor carries that
// on to m_info and m_image.
DeviceKindEntry* entryOf(const UpdateJob* job)
{
    return (job && job->Kind >= 0 && job->Kind < KIND_COUNT) ? &g_DeviceKind[job->Kind] : nullptr;
}

} // namespace

// The initialisers depend on one another (m_info on m_entry, m_imageSize on m_image), which works
// because the members are declared in this same order.
SequenceRun::SequenceRun(UpdateJob* job)
    : m_job(job)
    , m_isp(job ? job->Isp : nullptr)
    , m_window(job ? job->DialogWnd : nullptr)
    , m_entry(entryOf(job))
    , m_info(m_entry ? m_entry->ChipInfo : nullptr)
    , m_image(m_entry ? m_entry->ImageBuffer : nullptr)
    , m_imageSize(ImageBufferSize(m_image))
{
}

bool SequenceRun::ready(uint32_t imageBytes, bool needsPassword) const
{
    if (!m_job || !m_isp || !m_entry || !m_info || !m_image)
        return false;
    if (needsPassword && !m_job->Password)
        return false;
    // imageBytes is one past the highest byte the sequence reads; for example, 2040 needed against
    // a 512-byte buffer logs and fails before any command is sent.
    if (imageBytes > m_imageSize) {
        AddLog(QStringLiteral("The image buffer does not hold the chip's flash."), list());
        return false;
    }
    return true;
}

void SequenceRun::position(int pos)
{
    if (m_window)
        m_window->sendProgressPos(m_job->ProgressId, pos);
}

void SequenceRun::stage(uint8_t step)
{
    SetStepText(step, DlgItem{m_window, m_job->StatusId});
    // Only bits 0-1 change: with UI state 0xF2 and STEP_PROGRAMMING (1), (0xF2 & 0xFC) | 1 gives
    // 0xF1.
    if (m_job->UiState)
        *m_job->UiState = static_cast<uint8_t>((*m_job->UiState & 0xFC) | (step & UIS_STEP_MASK));
    position(0);
}

void SequenceRun::wait(int ms)
{
    Delay(static_cast<uint32_t>(ms));
}

bool SequenceRun::guarded(int code, int operationRow)
{
    return CheckIspResult(code, operationRow, list());
}

bool SequenceRun::password()
{
    return guarded(m_isp->CompareISPPassword(m_job->Password), kRowCompareIspPassword);
}

bool SequenceRun::encryption()
{
    return guarded(m_isp->SetEncryptionAlgorithm(0), kRowSetEncryptionAlgorithm);
}

bool SequenceRun::erase()
{
    stage(STEP_CHIP_ERASING);
    if (!guarded(m_isp->EnableErase(m_info->EraseAddress, static_cast<uint8_t>(m_info->EraseCount)), kRowEnableErase))
        return false;
    // There are 100 progress positions with one erase-step wait each, so the erase is given 100 ×
    // EraseStepDelay ms in all.
    for (int i = 1; i <= 100; ++i) {
        position(i);
        wait(m_job->EraseStepDelay);
    }
    // The device's answer to the erase is read only after the whole wait.
    return guarded(m_isp->GetChipEraseResult(), kRowEnableErase);
}

bool SequenceRun::blankCheck()
{
    uint16_t sum = 0;
    if (!guarded(m_isp->GetCheckSum(0, &sum), kRowGetCheckSum))
        return false;
    if (sum != m_info->BlankSum) {
        AddLog(QStringLiteral("Blank Check Failed!!"), list());
        return false;
    }
    return true;
}

bool SequenceRun::program8(uint32_t firstByte, int scale, bool endAt100)
{
    stage(STEP_PROGRAMMING);
    const int n = m_info->PacketCount;
    // The command takes a word address, so image byte 16 becomes word 8; n reports of 8 bytes
    // follow, covering image bytes firstByte to firstByte + 8n - 1.
    if (!guarded(m_isp->EnableProgram(static_cast<uint16_t>(firstByte / 2), static_cast<uint16_t>(n)),
                 kRowEnableProgram))
        return false;
    for (int i = 0; i < n; ++i) {
        if (!m_isp->WriteData8(m_image + firstByte + 8 * i, 8)) {
            AddLog(QStringLiteral("Write Data Failed!!"), list());
            return false;
        }
        wait(m_job->PacketDelay);
        // This uses integer division: with scale 100 and n = 50, i = 0 gives 1 and i = 49 gives
        // 99; with scale 95 the last position is 95 × 49 / 50 + 1 = 94.
        position(scale * i / n + 1);
        wait(m_job->ProgressDelay);
    }
    if (endAt100)
        position(100);
    return true;
}

bool SequenceRun::verify()
{
    uint16_t sum = 0;
    if (!guarded(m_isp->GetCheckSum(0, &sum), kRowGetCheckSum))
        return false;
    // Only the low 16 bits of the byte sum over ByteSumLength image bytes are compared, and option
    // bytes merged into the image earlier count as they now stand.
    if (sum != static_cast<uint16_t>(ByteSum(m_image, m_info->ByteSumLength))) {
        AddLog(QStringLiteral("Verify Check Sum Failed!!"), list());
        return false;
    }
    return true;
}

void OptionWordsToBytes(const uint32_t* words, int wordCount, uint8_t* bytes)
{
    for (int w = 0; w < wordCount; ++w)
        for (int b = 0; b < 4; ++b)
            bytes[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
}

void OptionBytesToWords(const uint8_t* bytes, int wordCount, uint32_t* words)
{
    for (int w = 0; w < wordCount; ++w) {
        const uint8_t* at = bytes + 4 * w;
        words[w] = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    }
}
