// Chips whose code option ends a 512-byte flash page: the page is erased and written whole.
#include "programming_sequences.h"

#include "isp_command.h"
#include "option_page.h"
#include "sequence_run.h"

#include <algorithm>

namespace {

// These are word addresses: word 0xF00 is image byte 0x1E00 and word 0x3F00 is image byte 0x7E00,
// each page running 512 bytes up to byte 0x2000 and byte 0x8000.
constexpr uint16_t kPageWord = 0xF00;     // IspUpdateOptionPage
constexpr uint16_t kPageWord64 = 0x3F00;  // IspUpdateOptionPage64
constexpr uint32_t kTail = 0x1F0;         // page offset of the 16 bytes that mirror the device option
// 512 × 0xFF = 0x1FE00, of which 16 bits are kept.
constexpr uint16_t kBlankPageSum = 0xFE00;  // 512 bytes of 0xFF
constexpr int kPageEraseWaits = 10;

// Skipped means the security bits forbid the page update; the caller still ends the run as a
// success.
enum class PageUpdate { Failed, Skipped, Written };

// Option read, security test, page erase and blank test. Written: the caller rebuilds and writes.
PageUpdate preparePage(SequenceRun& run, uint16_t pageWord, uint8_t* device)
{
    uint32_t words[4] = {};
    if (!run.guarded(run.m_isp->GetCodeOption4(words), kRowGetCodeOption))
        return PageUpdate::Failed;
    OptionWordsToBytes(words, 4, device);
    // Byte 14 of the 16 option bytes is tested here, and any mask bit set there allows the update;
    // with none set the page is left alone.
    if ((device[14] & (run.m_info->SecurityMask & 0xFF)) == 0) {
        AddLog(QStringLiteral("Code option is protected; page not updated."), run.list());
        return PageUpdate::Skipped;
    }
    // One page is erased and then given 10 erase-step waits, with no progress shown.
    if (!run.guarded(run.m_isp->EnableErase(pageWord, 1), kRowEnableErase))
        return PageUpdate::Failed;
    for (int i = 0; i < kPageEraseWaits; ++i)
        run.wait(run.m_job->EraseStepDelay);
    uint16_t sum = 0;
    if (!run.guarded(run.m_isp->GetPageCheckSum(pageWord, &sum), kRowGetCheckSum))
        return PageUpdate::Failed;
    if (sum != kBlankPageSum) {
        AddLog(QStringLiteral("Page Blank Check Failed!!"), run.list());
        return PageUpdate::Failed;
    }
    return PageUpdate::Written;
}

bool checkPage(SequenceRun& run, uint16_t pageWord, const uint8_t* page)
{
    uint16_t sum = 0;
    if (!run.guarded(run.m_isp->GetPageCheckSum(pageWord, &sum), kRowGetCheckSum))
        return false;
    // The device's page sum is compared with the low 16 bits of the byte sum of the page exactly
    // as it was sent.
    if (sum != static_cast<uint16_t>(ByteSum(page, OPTION_PAGE_SIZE))) {
        AddLog(QStringLiteral("Page Check Sum Failed!!"), run.list());
        return false;
    }
    return true;
}

void pacePageReport(SequenceRun& run)
{
    run.wait(run.m_job->PacketDelay);
    run.wait(run.m_job->ProgressDelay);
}

// Tail of the template page: device bytes where the chip keeps its own settings, image bytes
// for the rest. imageOption is the image's 8 code-option bytes (image bytes 0x1FF8 to 0x1FFF).
void rebuildTemplateTail(uint8_t* page, const uint8_t* imageOption, const uint8_t* device)
{
    // Bytes 0-7 and byte 10 are the device's own; the image supplies bytes 8, 9, 12, 13 and 15,
    // and bytes 11 and 14 mix the two.
    uint8_t* tail = page + kTail;
    for (int k = 0; k < 8; ++k)
        tail[k] = device[k];
    tail[8] = imageOption[0];
    tail[9] = imageOption[1];
    tail[10] = device[10];
    // Bit 0 of byte 11 comes from the device, and bits 1-7 come from the image.
    tail[11] = static_cast<uint8_t>((imageOption[3] | 0x01) & (device[11] | 0xFE));
    tail[12] = imageOption[4];
    tail[13] = imageOption[5];
    // Bits 0-3 come from the image, bit 4 is forced to 1, bits 5-6 come from the device, and bit 7
    // is set only when both have it; for example, image 0x0A and device 0xE0 give 0x7A.
    tail[14] = static_cast<uint8_t>((imageOption[6] | 0x70) & (device[14] | 0x1F));
    tail[15] = imageOption[7];
}

// Edits the image's own page in place: bytes 0-10, 12 and 13 and bits 0-1 of byte 11 come from the
// device, and the rest keep the image's values, so the later checksum is taken over this edited
// page.
void rebuildImageTail(uint8_t* page, const uint8_t* device)
{
    uint8_t* tail = page + kTail;
    for (int k = 0; k <= 10; ++k)
        tail[k] = device[k];
    tail[11] = static_cast<uint8_t>((tail[11] & 0xFC) | (device[11] & 0x03));
    tail[12] = device[12];
    tail[13] = device[13];
}

// A failed page report ends the writing only: the page checksum decides.
bool writeTemplatePage(SequenceRun& run, const uint8_t* page)
{
    // The last 8 bytes (word 0xFFC, page offset 0x1F8) go first; then 63 reports of 8 bytes cover
    // offsets 0 to 0x1F7, 512 bytes in all.
    if (!run.guarded(run.m_isp->EnableProgram(kPageWord + 0xFC, 1), kRowEnableProgram))
        return false;
    if (!run.m_isp->WriteData8(page + 0x1F8, 8))
        return true;
    pacePageReport(run);
    if (!run.guarded(run.m_isp->EnableProgram(kPageWord, 63), kRowEnableProgram))
        return false;
    for (uint32_t k = 0; k < 63; ++k) {
        if (!run.m_isp->WriteData8(page + 8 * k, 8))
            return true;
        pacePageReport(run);
    }
    return true;
}

bool writeImagePage(SequenceRun& run, const uint8_t* page)
{
    if (!run.guarded(run.m_isp->EnableProgram(kPageWord64, 8), kRowEnableProgram))
        return false;
    // 8 reports of 64 bytes from word 0x3F00 cover the whole 512-byte page.
    for (uint32_t k = 0; k < 8; ++k) {
        if (!run.m_isp->WriteData64(page + 64 * k, 64))
            return true;
        pacePageReport(run);
    }
    return true;
}

bool program64(SequenceRun& run)
{
    run.stage(STEP_PROGRAMMING);
    const int n = run.m_info->PacketCount;
    // Data goes from image byte 0 at word 0, 64 bytes per report; the bar reaches at most 95, for
    // example n = 200 ends at 95 × 199 / 200 + 1 = 95.
    if (!run.guarded(run.m_isp->EnableProgram(0, static_cast<uint16_t>(n)), kRowEnableProgram))
        return false;
    for (int i = 0; i < n; ++i) {
        if (!run.m_isp->WriteData64(run.m_image + 64 * i, 64)) {
            AddLog(QStringLiteral("Write Data Failed!!"), run.list());
            return false;
        }
        run.wait(run.m_job->PacketDelay);
        run.position(95 * i / n + 1);
        run.wait(run.m_job->ProgressDelay);
        run.wait(run.m_job->ProgressDelay);
    }
    return true;
}

bool finish(SequenceRun& run)
{
    // The bar reaches 100 only here, after the page step, whether the page was written or skipped.
    run.position(100);
    run.m_isp->ReturnUserMode();  // programmed and verified whatever this gives
    return true;
}

} // namespace

bool IspUpdateOptionPage(UpdateJob* job)
{
    SequenceRun run(job);
    const ChipInfo* info = run.m_info;
    // The page's image bytes end at 0x2000 (words 0xF00 to 0xFFF).
    const uint32_t needed = info ? std::max({16u + 8u * info->PacketCount, info->ByteSumLength, 0x2000u}) : 0;
    if (!run.ready(needed))
        return false;
    // This is tested before any command is sent, so a build without the page data leaves the
    // device as it was.
    if (!OptionPagePresent()) {
        // Writing a page that is not the chip's own would replace its boot code.
        if (run.window())
            run.window()->messageBox(
                QStringLiteral("This build has no code-option page data, so the code option of this chip "
                               "cannot be updated."),
                QStringLiteral("Error"), MB_OK);
        return false;
    }
    if (!run.password() || !run.erase() || !run.blankCheck())
        return false;
    // The bar stops at 95 here and finish() sets it to 100 after the page.
    if (!run.program8(16, 95, false) || !run.verify())
        return false;
    uint8_t device[16];
    // The page is handled only after the main flash has verified, and its rebuild uses the device
    // option read just before the page erase.
    const PageUpdate update = preparePage(run, kPageWord, device);
    if (update == PageUpdate::Failed)
        return false;
    if (update == PageUpdate::Written) {
        // The template page g_byOptionPage gets a new tail built from the image's option bytes and
        // the device's; its bytes before offset 0x1F0 are sent unchanged.
        rebuildTemplateTail(g_byOptionPage, run.m_image + 2 * kPageWord + 0x1F8, device);
        if (!writeTemplatePage(run, g_byOptionPage) || !checkPage(run, kPageWord, g_byOptionPage))
            return false;
    }
    return finish(run);
}

bool IspUpdateOptionPage64(UpdateJob* job)
{
    SequenceRun run(job);
    const ChipInfo* info = run.m_info;
    // The image must reach 0x8000, the end of the page at word 0x3F00, as well as 64 bytes per
    // data packet.
    const uint32_t needed = info ? std::max({64u * info->PacketCount, info->ByteSumLength, 0x8000u}) : 0;
    if (!run.ready(needed))
        return false;
    if (!run.password() || !run.erase() || !run.blankCheck())
        return false;
    if (!program64(run) || !run.verify())
        return false;
    uint8_t device[16];
    const PageUpdate update = preparePage(run, kPageWord64, device);
    if (update == PageUpdate::Failed)
        return false;
    if (update == PageUpdate::Written) {
        uint8_t* page = run.m_image + 2 * kPageWord64;
        // Here the page written is the image's own, edited in place, not a template.
        rebuildImageTail(page, device);
        if (!writeImagePage(run, page) || !checkPage(run, kPageWord64, page))
            return false;
    }
    return finish(run);
}
