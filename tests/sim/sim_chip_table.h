#pragma once

#include <cstddef>
#include <cstdint>

// What the simulated device knows of each chip kind, written down from the chips' own
// documentation independently of the tool's catalogue, so that the tool is checked against it.
// Kinds 0 to 8 and 12 are the 8-bit chips, 9 to 11 the 32-bit ones.

namespace sim {

inline constexpr int kKindCount = 13;
inline constexpr uint16_t kIspVendorId = 0x7A3D;  // every kind's boot code
inline constexpr uint32_t kPageSize = 512;        // the unit of a page erase

enum class CommandSet {
    Direct,  // one 8-byte frame out, one reply back (kinds 0-5, 7, 8; kind 12 in 64-byte reports)
    Polled,  // replies fetched with Enable Check Data, data reports acknowledged (kind 6)
    Wide,    // 64-byte frames with status reports (kinds 9-11)
};

// One variant of a chip kind: the geometry its boot code works with.
struct SimChipVariant {
    uint32_t verifyLength;    // bytes from 0 covered by the chip checksum (8-bit: byte sum, 32-bit: word sum)
    uint32_t optionWord;      // word address of the 8 code-option bytes (8-bit kinds)
    uint32_t optionPageWord;  // word address of the code-option page; 0: the chip has none
    uint16_t blankSum;        // checksum reported right after a chip erase
    uint16_t eraseCount;      // count a chip erase must carry
    uint16_t packetCount;     // data reports that cover the program area (for tests' expectations)
};

struct SimChipKind {
    uint16_t ispProductId;    // product ID of the boot code (vendor kIspVendorId)
    uint8_t family[2];        // version word bytes 0 and 1
    uint8_t versionByte3;     // 32-bit kinds: version byte 3 that names the chip; 8-bit kinds: 0
    CommandSet commandSet;
    uint16_t reportLength;    // feature report length, report ID included: 9 or 65
    uint32_t dataReportSize;  // bytes of one raw data report: 8 or 64
    uint32_t bootAreaLength;  // first flash bytes a chip erase keeps (never sent by the tool)
    uint32_t flashSize;
    bool passwordRequired;    // erase, program and option writes wait for the ISP password
    int variantCount;
    SimChipVariant variants[2];
};

const SimChipKind& simChipKind(int kind);  // kind 0 to 12; anything else gives kind 0
bool isWideKind(int kind);                 // 32-bit kinds 9 to 11
// The variant's geometry; null when the kind has no such variant.
const SimChipVariant* simChipVariant(int kind, int variant);
// Version word 1 a device of this kind and variant reports by default (32-bit kinds: variant 0 only).
uint32_t simDefaultVersion(int kind, int variant = 0);
// Version word 2 of the 32-bit kinds by default: bytes 34 12 FF FF.
inline constexpr uint32_t kDefaultVersion2 = 0xFFFF1234;

// The device's own checksums: low 16 bits of the byte sum; little-endian 16-bit word sum
// (an odd last byte counts as a low byte).
uint16_t simByteSum16(const uint8_t* data, size_t length);
uint16_t simWordSum16(const uint8_t* data, size_t length);

} // namespace sim
