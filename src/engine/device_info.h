#pragma once

#include <QString>

#include <cstdint>

// Device-information request to the user firmware of the selected device: one raw 64-byte
// feature report AA 55 A5 5A FF 00 33 01 (then zeros; a device with a shorter report receives
// its first bytes), 10 ms, then one feature report read back whose bytes 0 and 1 are the REV
// word, low byte first. Nothing else of the reply is looked at. vid and pid only travel to the
// transfers. false, *rev untouched, when either transfer failed.
bool RequestDeviceInfo(uint16_t vid, uint16_t pid, uint16_t* rev);

// The REV word as the window shows it: "0x%02X" (0x01, 0x100, 0xABCD).
QString FormatRevWord(uint16_t rev);
