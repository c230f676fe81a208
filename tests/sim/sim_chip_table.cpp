/*
 * Holds the fixed description of the thirteen simulated chip kinds and the lookups on it.
 * simChipKind falls back to kind 0 for any kind out of range, while simChipVariant returns null
 * for a missing variant. simDefaultVersion builds the version word a device reports from a row's
 * family bytes and the variant. The two sum helpers are the checksums the simulated boot code
 * reports.
 */
#include "sim_chip_table.h"

namespace sim {

namespace {

// A short alias keeps the direct-set rows on one line.
constexpr CommandSet D = CommandSet::Direct;

// Per kind: ISP product ID, family bytes, version byte 3 (32-bit), command set, report length,
// data report size, boot area, flash size, password, variants
// {verify length, option word, option page word, blank sum, erase count, data reports}.
const SimChipKind kKinds[kKindCount] = {
    {0x7300, {0x00, 0x01}, 0, D, 9, 8, 16, 0x8000, true, 2,
     {{0x4000, 0x27FC, 0, 0xB0B0, 0x40, 0x7FE}, {0x3F00, 0x27FC, 0, 0xB1B0, 0x3F, 0x7DE}}},
    {0x7400, {0x00, 0x02}, 0, D, 9, 8, 16, 0x8000, true, 2,
     {{0x1F00, 0x13FC, 0, 0xD21F, 0x1F, 0x3DE}, {0x1E00, 0x13FC, 0, 0xD31F, 0x1E, 0x3BE}}},
    {0x7500, {0x00, 0x03}, 0, D, 9, 8, 16, 0x8000, true, 1, {{0x5000, 0x2FFC, 0, 0xA138, 0x50, 0x9FE}, {}}},
    {0x7600, {0x00, 0x04}, 0, D, 9, 8, 16, 0x8000, true, 1, {{0x3F00, 0x27FC, 0, 0xB1B0, 0x3F, 0x7DE}, {}}},
    {0x7700, {0x00, 0x05}, 0, D, 9, 8, 16, 0x8000, true, 1, {{0x1E00, 0x13FC, 0, 0xD31F, 0x1E, 0x3BE}, {}}},
    {0x7500, {0x00, 0x06}, 0, D, 9, 8, 16, 0x8000, true, 1, {{0x5000, 0x2FFC, 0, 0xA138, 0x50, 0x9FE}, {}}},
    {0x75F0, {0x00, 0x07}, 0, CommandSet::Polled, 9, 8, 8, 0x8000, true, 1,
     {{0x7400, 0x3FFC, 0, 0x8542, 0x74, 0xE7F}, {}}},
    {0x7700, {0x00, 0x08}, 0, D, 9, 8, 16, 0x8000, true, 1, {{0x1E00, 0x13FC, 0, 0xD31F, 0x1E, 0x3BE}, {}}},
    {0x7800, {0x00, 0x09}, 0, D, 9, 8, 16, 0x8000, true, 2,
     {{0x1A00, 0x0FFC, 0, 0xD69D, 0x0C, 0x33E}, {0x1A00, 0x0FFC, 0x0F00, 0xD69D, 0x0C, 0x33E}}},
    {0x7900, {0x20, 0x01}, 3, CommandSet::Wide, 65, 64, 0, 0x10000, false, 1,
     {{0x10000, 0, 0, 0x8000, 0x40, 0x400}, {}}},
    {0x7900, {0x20, 0x01}, 2, CommandSet::Wide, 65, 64, 0, 0x10000, false, 1,
     {{0x8000, 0, 0, 0xC000, 0x20, 0x200}, {}}},
    {0x7900, {0x20, 0x01}, 1, CommandSet::Wide, 65, 64, 0, 0x10000, false, 1,
     {{0x4000, 0, 0, 0xE000, 0x10, 0x100}, {}}},
    {0x7B00, {0x00, 0x0A}, 0, D, 65, 64, 0, 0x8000, true, 1, {{0x7600, 0x3FFC, 0x3F00, 0x7ACC, 0x3A, 0x1D8}, {}}},
};

} // namespace

const SimChipKind& simChipKind(int kind)
{
    // Out-of-range kinds, negative ones included, read kind 0's row, so callers never index past
    // the table.
    return kKinds[(kind >= 0 && kind < kKindCount) ? kind : 0];
}

bool isWideKind(int kind)
{
    return simChipKind(kind).commandSet == CommandSet::Wide;
}

const SimChipVariant* simChipVariant(int kind, int variant)
{
    const SimChipKind& chip = simChipKind(kind);
    // Rows with variantCount 1 leave their second slot empty, so variant 1 of such a kind gives
    // null rather than that empty geometry.
    if (variant < 0 || variant >= chip.variantCount)
        return nullptr;
    return &chip.variants[variant];
}

uint32_t simDefaultVersion(int kind, int variant)
{
    const SimChipKind& chip = simChipKind(kind);
    // The family bytes form the low 16 bits. For example, kind 9, variant 0 gives 0x0120 | 0 << 16
    // | 3 << 24 = 0x03000120, and kind 8, variant 1 gives 0x0900 | 1 << 24 = 0x01000900.
    const uint32_t family = uint32_t(chip.family[0]) | uint32_t(chip.family[1]) << 8;
    // 32-bit chips: byte 2 is the variant, byte 3 names the chip; 8-bit chips: byte 3 is the variant.
    if (chip.commandSet == CommandSet::Wide)
        return family | uint32_t(variant & 0xFF) << 16 | uint32_t(chip.versionByte3) << 24;
    return family | uint32_t(variant & 0xFF) << 24;
}

uint16_t simByteSum16(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += data[i];
    // Only the low 16 bits survive. For example, 0x1FF bytes of 0xFF sum to 0x1FE01, which is
    // reported as 0xFE01.
    return static_cast<uint16_t>(sum);
}

uint16_t simWordSum16(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < length; i += 2)
        sum += data[i] | (i + 1 < length ? uint32_t(data[i + 1]) << 8 : 0u);
    return static_cast<uint16_t>(sum);
}

} // namespace sim
