/*
 * Holds the chip tables and the checksum and lookup helpers. A model name maps through
 * g_ChipNameToKind to a kind index. Each kind's g_DeviceKind row gives its ISP IDs and firmware
 * bytes and points into g_ChipInfo, and g_KindDelayClass gives its g_DelayClass timing row.
 * g_DeviceKind is mutable, starts as a copy of kInitialDeviceKind and is restored by
 * ResetDeviceKinds. The two image buffers are shared, and ImageBufferSize recognises them only by
 * address.
 */
#include "chip_catalogue.h"

#include <cstring>

namespace {

// Run-time fields start at the kind's variant-0 record; the 32-bit kinds keep their required
// version bytes in FwByte2 and FwByte3.
constexpr DeviceKindEntry kInitialDeviceKind[KIND_COUNT] = {
    {0x7A3D, 0x7300, {0x00, 0x01}, 0x00, 0x00, 0, 0, &g_ChipInfo[0], nullptr},
    {0x7A3D, 0x7400, {0x00, 0x02}, 0x00, 0x00, 2, 2, &g_ChipInfo[2], nullptr},
    {0x7A3D, 0x7500, {0x00, 0x03}, 0x00, 0x00, 4, 4, &g_ChipInfo[4], nullptr},
    {0x7A3D, 0x7600, {0x00, 0x04}, 0x00, 0x00, 5, 5, &g_ChipInfo[5], nullptr},
    {0x7A3D, 0x7700, {0x00, 0x05}, 0x00, 0x00, 6, 6, &g_ChipInfo[6], nullptr},
    {0x7A3D, 0x7500, {0x00, 0x06}, 0x00, 0x00, 7, 7, &g_ChipInfo[7], nullptr},
    {0x7A3D, 0x75F0, {0x00, 0x07}, 0x00, 0x00, 8, 8, &g_ChipInfo[8], nullptr},
    {0x7A3D, 0x7700, {0x00, 0x08}, 0x00, 0x00, 9, 9, &g_ChipInfo[9], nullptr},
    {0x7A3D, 0x7800, {0x00, 0x09}, 0x00, 0x00, 10, 10, &g_ChipInfo[10], nullptr},
    {0x7A3D, 0x7900, {0x20, 0x01}, 0x00, 0x03, 12, 12, &g_ChipInfo[12], nullptr},
    {0x7A3D, 0x7900, {0x20, 0x01}, 0x00, 0x02, 13, 13, &g_ChipInfo[13], nullptr},
    {0x7A3D, 0x7900, {0x20, 0x01}, 0x00, 0x01, 14, 14, &g_ChipInfo[14], nullptr},
    {0x7A3D, 0x7B00, {0x00, 0x0A}, 0x00, 0x00, 15, 15, &g_ChipInfo[15], nullptr},
};

} // namespace

// Fields: FwVersionWord, WordSumLength, ByteSumLength, OptionWord, SecurityMask, EraseRepeat,
// XtalMask, BlankSum, EraseCount, PacketCount, EraseAddress. Fields a record's chip never reads
// are 0.
const ChipInfo g_ChipInfo[CHIP_INFO_COUNT] = {
    {0x200C, 0, 0x4000, 0x27FC, 0x42, 0, 0x30, 0xB0B0, 0x40, 0x7FE, 0},  // kind 0, variant 0
    {0x200C, 0, 0x3F00, 0x27FC, 0x42, 0, 0x30, 0xB1B0, 0x3F, 0x7DE, 0},  // kind 0, variant 1
    {0x0F8C, 0, 0x1F00, 0x13FC, 0x02, 0, 0x30, 0xD21F, 0x1F, 0x3DE, 0},  // kind 1, variant 0
    {0x0F8C, 0, 0x1E00, 0x13FC, 0x02, 0, 0x30, 0xD31F, 0x1E, 0x3BE, 0},  // kind 1, variant 1
    {0x288C, 0, 0x5000, 0x2FFC, 0x02, 0, 0x30, 0xA138, 0x50, 0x9FE, 0},  // kind 2
    {0x200C, 0, 0x3F00, 0x27FC, 0x42, 0, 0x30, 0xB1B0, 0x3F, 0x7DE, 0},  // kind 3
    {0x0F8C, 0, 0x1E00, 0x13FC, 0x02, 0, 0x30, 0xD31F, 0x1E, 0x3BE, 0},  // kind 4
    {0x288C, 0, 0x5000, 0x2FFC, 0x02, 0, 0x30, 0xA138, 0x50, 0x9FE, 0},  // kind 5
    {0x3A8C, 0, 0x7400, 0x3FFC, 0x02, 0, 0xE0, 0x8542, 0x74, 0xE7F, 0},  // kind 6
    {0x0F8C, 0, 0x1E00, 0x13FC, 0x02, 0, 0x30, 0xD31F, 0x1E, 0x3BE, 0},  // kind 7
    {0x0D10, 0, 0x1A00, 0x0FFC, 0x02, 0, 0x00, 0xD69D, 0x0C, 0x33E, 0},  // kind 8, variant 0
    {0x0D10, 0, 0x1A00, 0x0FFC, 0x02, 0, 0x00, 0xD69D, 0x0C, 0x33E, 0},  // kind 8, variant 1
    {0, 0x10000, 0, 0, 0, 2, 0, 0x8000, 0x40, 0x400, 0},                  // kind 9
    {0, 0x8000, 0, 0, 0, 1, 0, 0xC000, 0x20, 0x200, 0},                   // kind 10
    {0, 0x4000, 0, 0, 0, 1, 0, 0xE000, 0x10, 0x100, 0},                   // kind 11
    {0x3C10, 0, 0x7600, 0x3FFC, 0x02, 0, 0x30, 0x7ACC, 0x3A, 0x1D8, 0},  // kind 12
};

// The copy lets the run-time fields (ChipInfo, ImageBuffer) change during a run while the constant
// table keeps the start values.
DeviceKindEntry g_DeviceKind[KIND_COUNT] = {
    kInitialDeviceKind[0], kInitialDeviceKind[1], kInitialDeviceKind[2], kInitialDeviceKind[3],
    kInitialDeviceKind[4], kInitialDeviceKind[5], kInitialDeviceKind[6], kInitialDeviceKind[7],
    kInitialDeviceKind[8], kInitialDeviceKind[9], kInitialDeviceKind[10], kInitialDeviceKind[11],
    kInitialDeviceKind[12],
};

// Lookups scan from the top and stop at the first row whose name matches.
const ChipNameEntry g_ChipNameToKind[CHIP_NAME_COUNT] = {
    {0, "KV8F6131"},    {0, "KV8F61311"},   {0, "KV8F61321"},   {0, "KV8F6133"},   {0, "KV8F61331"},
    {0, "KV8F6135"},    {1, "KV8F6151"},    {1, "KV8F61521"},   {1, "KV8F6157"},   {2, "KV8F6163"},
    {2, "KV8F61631"},   {2, "KV8F6168"},    {3, "KV8F6131B"},   {3, "KV8F61311B"}, {3, "KV8F61321B"},
    {3, "KV8F6133B"},   {3, "KV8F61331B"},  {3, "KV8F6135B"},   {4, "KV8F6151B"},  {4, "KV8F61511B"},
    {4, "KV8F61521B"},  {4, "KV8F6157B"},   {5, "KV8F6168B"},   {6, "KV8F61R53"},  {7, "KV8F6150C"},
    {8, "KV8F6147D"},   {9, "KV32F73x"},    {10, "KV32F72x"},   {11, "KV32F71x"},  {12, "KV8F61R48B"},
    {12, "KV8F61R44B"}, {12, "KV8F61R43B"}, {12, "KV8F61R47B"},
};

// Each row holds EraseStepMs, PacketMs and ProgressMs, in that order.
const DelayClass g_DelayClass[DELAY_CLASS_COUNT] = {
    {17, 0, 1},
    {50, 50, 1},
    {11, 0, 1},
    {30, 0, 1},
    {38, 0, 1},
};

// Example: kind 6 maps to class 4, which gives a 38 ms erase step.
const int g_KindDelayClass[KIND_COUNT] = {0, 2, 3, 0, 2, 3, 4, 2, 2, 2, 2, 2, 0};

uint8_t g_byKV8Image[KV8_IMAGE_SIZE] = {};
uint8_t g_byKV32Image[KV32_IMAGE_SIZE] = {};

uint32_t ByteSum(const uint8_t* data, uint32_t length)
{
    // The 32-bit sum wraps modulo 2^32. Example: 0x4000 bytes of 0xFF sum to 0x3FC000.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum += data[i];
    return sum;
}

uint16_t WordSum16(const uint8_t* data, uint32_t length)
{
    // Words are read low byte first, and the total is cut to 16 bits. Example: FF FF FF FF gives
    // 0x1FFFE, returned as 0xFFFE. With length 5, byte 4 is not read.
    uint32_t sum = 0;
    for (uint32_t i = 0; i + 1 < length; i += 2)
        sum += uint32_t(data[i]) | uint32_t(data[i + 1]) << 8;
    return static_cast<uint16_t>(sum);
}

int FindChipKind(const QString& name, bool exact)
{
    QString key = name;
    if (!exact) {
        // Only trailing spaces are stripped; leading blanks and tabs stay. Example: "KV8F6151  "
        // finds kind 1, but with exact it finds nothing.
        qsizetype end = key.size();
        while (end > 0 && key.at(end - 1) == QLatin1Char(' '))
            --end;
        key.truncate(end);
    }
    for (const ChipNameEntry& row : g_ChipNameToKind) {
        // The comparison is case-sensitive.
        if (QString::fromLatin1(row.Name) == key)
            return row.Kind;
    }
    return -1;
}

int LookupChipKind(QString name)
{
    const int kind = FindChipKind(name);
    // Example: an unknown name such as "XYZ" becomes kind 0 (KIND_KV8F6130).
    return kind < 0 ? KIND_KV8F6130 : kind;
}

void ResetDeviceKinds()
{
    // This puts each ChipInfo pointer back on its variant-0 record and sets ImageBuffer back to
    // nullptr.
    for (int kind = 0; kind < KIND_COUNT; ++kind)
        g_DeviceKind[kind] = kInitialDeviceKind[kind];
}

uint32_t ImageBufferSize(const uint8_t* buffer)
{
    // Only the start addresses match; a pointer into the middle of a buffer gives 0.
    if (buffer == g_byKV8Image)
        return KV8_IMAGE_SIZE;
    if (buffer == g_byKV32Image)
        return KV32_IMAGE_SIZE;
    return 0;
}
