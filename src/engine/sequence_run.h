#pragma once

#include "chip_catalogue.h"
#include "run_window.h"
#include "update_job.h"

#include <cstdint>

class ISP_Command;

// What one programming sequence works with for one device, and the steps the sequences share.
// Positions, stage texts and stage bits go to the job's window and saved UI state.
class SequenceRun {
public:
    explicit SequenceRun(UpdateJob* job);

    // The job can carry a sequence that reads image bytes 0 to imageBytes - 1: a command object,
    // a kind inside the table, its record and an image buffer that holds those bytes.
    bool ready(uint32_t imageBytes, bool needsPassword = true) const;

    DlgItem list() const { return DlgItem{m_window, m_job->ListId}; }
    RunWindow* window() const { return m_window; }

    void position(int pos);
    // Stage text, stage bits of the saved UI state, then position 0.
    void stage(uint8_t step);
    void wait(int ms);
    bool guarded(int code, int operationRow);

    // Common steps of the 8-bit family over the direct command set.
    bool password();
    bool encryption();
    bool erase();
    bool blankCheck();
    // 8-byte reports from image byte `firstByte` at word firstByte / 2; positions
    // (scale * i) div n + 1, and 100 after the loop when endAt100.
    bool program8(uint32_t firstByte, int scale, bool endAt100);
    bool verify();

    UpdateJob* const m_job;
    ISP_Command* const m_isp;
    RunWindow* const m_window;
    DeviceKindEntry* const m_entry;  // null for a kind outside the table
    const ChipInfo* const m_info;
    uint8_t* const m_image;
    const uint32_t m_imageSize;
};

// The code option as the commands carry it: word s holds bytes 4s to 4s + 3, least significant first.
void OptionWordsToBytes(const uint32_t* words, int wordCount, uint8_t* bytes);
void OptionBytesToWords(const uint8_t* bytes, int wordCount, uint32_t* words);
