#pragma once

#include <cstdint>

struct UpdateJob;
class RunWindow;

// Programming sequences: each rewrites one device that already runs its boot code, from the image
// of the job's kind, with the chip-info record the update procedure chose. True when the device
// was programmed and verified. A failed step returns false at once and sends nothing more; a job
// whose kind, record or image cannot carry the sequence fails before anything is sent.

// 8-bit chips, direct command set, 8-byte data reports from image byte 16.
bool IspUpdateMergeOption(UpdateJob* job);      // keeps the device's option bytes 0 and 1
bool IspUpdateMergeOptionEnc0(UpdateJob* job);  // as above, encryption algorithm 0 before erasing
bool IspUpdateXtalCheck(UpdateJob* job);        // asks when the crystal settings differ
bool IspUpdateXtalCheckW(UpdateJob* job);       // the same sequence under kind 0's name
bool IspUpdateNoOption(UpdateJob* job);         // leaves the code option alone

// The polled chip: polled command set, data reports from image byte 8, each acknowledged.
bool IspUpdatePolled(UpdateJob* job);

// Chips whose code option ends a 512-byte flash page that is erased and written whole.
bool IspUpdateOptionPage(UpdateJob* job);    // page from g_byOptionPage at word 0xF00
bool IspUpdateOptionPage64(UpdateJob* job);  // the image's own last page at word 0x3F00, 64-byte reports

// 32-bit chips, 64-byte command set; ends with the job's code-security level.
bool IspUpdate32(UpdateJob* job);

// Compares the oscillator bits of option byte 6 of the device (8 bytes) with those of the image's
// code option in g_byKV8Image. When they differ, a yes/no box without an owner asks whether to go
// on and holds the caller until answered. True: go on.
bool CheckXtalSetting(RunWindow* window, const uint8_t* deviceOption, int kind);
