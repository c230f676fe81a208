#pragma once

#include <cstdint>

// The code-option page of the paged 8-bit chip (kind 8, variant 1): its boot code and USB
// descriptors, with the code option in the last 16 bytes, written whole at program word 0xF00.
// The bytes come from the data file given to the build (KV_OPTION_PAGE_FILE); a build without
// it carries no page, and the sequence that needs it refuses to run.
inline constexpr uint32_t OPTION_PAGE_SIZE = 512;

extern uint8_t g_byOptionPage[OPTION_PAGE_SIZE];  // the sequence rebuilds its tail in place

bool OptionPagePresent();

// Puts a page of OPTION_PAGE_SIZE bytes in place of the build's (tests); null leaves no page.
void InstallOptionPage(const uint8_t* page);
