/*
 * Checks the chip catalogue's tables against hand-typed data-sheet values and against the layout
 * rules the update sequences rely on. The tables checked are the per-record ChipInfo array, the
 * per-kind DeviceKindEntry table, the name-to-kind list and the delay classes. It also covers the
 * checksum helpers and image buffer sizes that the records' sums and lengths are measured with.
 * ResetDeviceKinds is called before the kind table is read, so each entry is in its initial state:
 * ChipInfo at its base record and no image buffer.
 */
#include "chip_catalogue.h"

#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <vector>

namespace {

TEST(ChipCatalogue, RecordsAgreeWithTheSequencesLayouts)
{
    // Each record must match one of four report layouts. For record 0, 16 + 8 * 0x7FE = 0x4000 is
    // its ByteSumLength. For record 8, 8 + 8 * 0xE7F = 0x7400.
    for (int r = 0; r < CHIP_INFO_COUNT; ++r) {
        SCOPED_TRACE(r);
        const ChipInfo& info = g_ChipInfo[r];
        EXPECT_EQ(info.EraseAddress, 0);
        if (r == 8)  // polled chip: 8-byte reports from image byte 8
            EXPECT_EQ(info.ByteSumLength, 8u + 8u * info.PacketCount);
        else if (r == 15)  // 64-byte reports from byte 0
            EXPECT_EQ(info.ByteSumLength, 64u * info.PacketCount);
        else if (r >= 12 && r <= 14) {
            EXPECT_EQ(info.WordSumLength, 64u * info.PacketCount);
            const std::vector<uint8_t> blank(info.WordSumLength, 0xFF);
            // The blank sum is the 16-bit word sum of an all-0xFF image of that length. For record
            // 12, 0x8000 words of 0xFFFF wrap to 0x8000.
            EXPECT_EQ(WordSum16(blank.data(), info.WordSumLength), info.BlankSum);
        } else
            EXPECT_EQ(info.ByteSumLength, 16u + 8u * info.PacketCount);
        // Only the 8-bit records carry an option and a version word. These are word indexes, so
        // they are doubled to get byte offsets into the image.
        if (r < 12 || r == 15) {
            // The code option lies past the verify range, inside the 8-bit image.
            EXPECT_GE(2 * info.OptionWord, info.ByteSumLength);
            EXPECT_LE(2 * info.OptionWord + 8, KV8_IMAGE_SIZE);
            EXPECT_LE(2 * info.FwVersionWord + 4, KV8_IMAGE_SIZE);
        }
    }
}

// The catalogue's values as the chips' data sheets give them, typed here rather than read
// back from the tables. The simulated device keeps tables of its own, so a wrong value here would
// otherwise pass every run.
TEST(ChipCatalogue, TablesHoldTheirWrittenValues)
{
    // Every field is widened to int64_t, so -1 cannot collide with any real unsigned value and
    // marks a field to skip.
    constexpr int64_t kNotRead = -1;  // the record's chip never reads this field
    struct Record {
        int64_t fwVersionWord, byteSumLength, optionWord, securityMask, xtalMask;
        int64_t blankSum, eraseCount, packetCount, wordSumLength, eraseRepeat;
    };
    const Record records[CHIP_INFO_COUNT] = {
        {0x200C, 0x4000, 0x27FC, 0x42, 0x30, 0xB0B0, 0x40, 0x7FE, kNotRead, kNotRead},
        {0x200C, 0x3F00, 0x27FC, 0x42, 0x30, 0xB1B0, 0x3F, 0x7DE, kNotRead, kNotRead},
        {0x0F8C, 0x1F00, 0x13FC, 0x02, 0x30, 0xD21F, 0x1F, 0x3DE, kNotRead, kNotRead},
        {0x0F8C, 0x1E00, 0x13FC, 0x02, 0x30, 0xD31F, 0x1E, 0x3BE, kNotRead, kNotRead},
        {0x288C, 0x5000, 0x2FFC, 0x02, 0x30, 0xA138, 0x50, 0x9FE, kNotRead, kNotRead},
        {0x200C, 0x3F00, 0x27FC, 0x42, 0x30, 0xB1B0, 0x3F, 0x7DE, kNotRead, kNotRead},
        {0x0F8C, 0x1E00, 0x13FC, 0x02, 0x30, 0xD31F, 0x1E, 0x3BE, kNotRead, kNotRead},
        {0x288C, 0x5000, 0x2FFC, 0x02, 0x30, 0xA138, 0x50, 0x9FE, kNotRead, kNotRead},
        {0x3A8C, 0x7400, 0x3FFC, 0x02, 0xE0, 0x8542, 0x74, 0xE7F, kNotRead, kNotRead},
        {0x0F8C, 0x1E00, 0x13FC, 0x02, 0x30, 0xD31F, 0x1E, 0x3BE, kNotRead, kNotRead},
        {0x0D10, 0x1A00, 0x0FFC, 0x02, 0x00, 0xD69D, 0x0C, 0x33E, kNotRead, kNotRead},
        {0x0D10, 0x1A00, 0x0FFC, 0x02, 0x00, 0xD69D, 0x0C, 0x33E, kNotRead, kNotRead},
        {kNotRead, kNotRead, kNotRead, kNotRead, kNotRead, 0x8000, 0x40, 0x400, 0x10000, 2},
        {kNotRead, kNotRead, kNotRead, kNotRead, kNotRead, 0xC000, 0x20, 0x200, 0x8000, 1},
        {kNotRead, kNotRead, kNotRead, kNotRead, kNotRead, 0xE000, 0x10, 0x100, 0x4000, 1},
        {0x3C10, 0x7600, 0x3FFC, 0x02, 0x30, 0x7ACC, 0x3A, 0x1D8, kNotRead, kNotRead},
    };
    for (int r = 0; r < CHIP_INFO_COUNT; ++r) {
        SCOPED_TRACE(testing::Message() << "record " << r);
        const Record& want = records[r];
        const ChipInfo& info = g_ChipInfo[r];
        // Each pair holds the expected value first and the table's value second. The parallel
        // names array labels a failure with the field it came from.
        const std::pair<int64_t, int64_t> fields[] = {
            {want.fwVersionWord, info.FwVersionWord}, {want.byteSumLength, info.ByteSumLength},
            {want.optionWord, info.OptionWord},       {want.securityMask, info.SecurityMask},
            {want.xtalMask, info.XtalMask},           {want.blankSum, info.BlankSum},
            {want.eraseCount, info.EraseCount},       {want.packetCount, info.PacketCount},
            {want.wordSumLength, info.WordSumLength}, {want.eraseRepeat, info.EraseRepeat},
        };
        const char* const names[] = {"FwVersionWord", "ByteSumLength", "OptionWord", "SecurityMask", "XtalMask",
                                     "BlankSum",      "EraseCount",    "PacketCount", "WordSumLength", "EraseRepeat"};
        // Fields whose expected value is kNotRead are skipped.
        for (size_t f = 0; f < std::size(fields); ++f) {
            if (fields[f].first != kNotRead) {
                EXPECT_EQ(fields[f].second, fields[f].first) << names[f];
            }
        }
        EXPECT_EQ(info.EraseAddress, 0);
    }

    struct Kind {
        int kind;
        uint16_t pid;
        uint8_t fwId0, fwId1;
        int fwByte2, fwByte3;  // required bytes of the 32-bit kinds; -1: written per device
        int base;
        int payload;
        bool kv32;             // family and image buffer
        int delayClass;
    };
    const Kind kinds[KIND_COUNT] = {
        {KIND_KV8F6130, 0x7300, 0x00, 0x01, -1, -1, 0, 8, false, 0},
        {KIND_KV8F6150, 0x7400, 0x00, 0x02, -1, -1, 2, 8, false, 2},
        {KIND_KV8F6160, 0x7500, 0x00, 0x03, -1, -1, 4, 8, false, 3},
        {KIND_KV8F6130B, 0x7600, 0x00, 0x04, -1, -1, 5, 8, false, 0},
        {KIND_KV8F6150B, 0x7700, 0x00, 0x05, -1, -1, 6, 8, false, 2},
        {KIND_KV8F6160B, 0x7500, 0x00, 0x06, -1, -1, 7, 8, false, 3},
        {KIND_KV8F61R50, 0x75F0, 0x00, 0x07, -1, -1, 8, 8, false, 4},
        {KIND_KV8F6150C, 0x7700, 0x00, 0x08, -1, -1, 9, 8, false, 2},
        {KIND_KV8F6147D, 0x7800, 0x00, 0x09, -1, -1, 10, 8, false, 2},
        {KIND_KV32F739, 0x7900, 0x20, 0x01, 0x00, 0x03, 12, 64, true, 2},
        {KIND_KV32F729, 0x7900, 0x20, 0x01, 0x00, 0x02, 13, 64, true, 2},
        {KIND_KV32F719, 0x7900, 0x20, 0x01, 0x00, 0x01, 14, 64, true, 2},
        {KIND_KV8F61R48B, 0x7B00, 0x00, 0x0A, -1, -1, 15, 64, false, 0},
    };
    // Restores the initial kind table, so ChipInfo points at the base record and ImageBuffer is
    // null regardless of earlier tests.
    ResetDeviceKinds();
    for (int row = 0; row < KIND_COUNT; ++row) {
        const Kind& want = kinds[row];
        SCOPED_TRACE(testing::Message() << "kind " << row);
        // The rows must be in kind-constant order, because the table is indexed by kind.
        EXPECT_EQ(want.kind, row);
        const DeviceKindEntry& e = g_DeviceKind[row];
        EXPECT_EQ(e.IspVid, 0x7A3D);
        EXPECT_EQ(e.IspPid, want.pid);
        EXPECT_EQ(e.FwId[0], want.fwId0);
        EXPECT_EQ(e.FwId[1], want.fwId1);
        // A negative fwByte2 means these bytes are written per device, so only the fixed 32-bit
        // kinds are checked.
        if (want.fwByte2 >= 0) {
            EXPECT_EQ(e.FwByte2, want.fwByte2);
            EXPECT_EQ(e.FwByte3, want.fwByte3);
        }
        EXPECT_EQ(e.ChipInfoBase, want.base);
        EXPECT_EQ(e.ChipInfo, &g_ChipInfo[want.base]);  // until an update procedure chooses
        EXPECT_EQ(e.ImageBuffer, nullptr);               // until the first Start
        EXPECT_EQ(ReportPayloadForKind(row), want.payload);
        EXPECT_EQ(IsKv32Kind(row), want.kv32);
        EXPECT_EQ(g_KindDelayClass[row], want.delayClass);
    }

    struct Name {
        const char* name;
        int kind;
    };
    const Name names[CHIP_NAME_COUNT] = {
        {"KV8F6131", 0},   {"KV8F61311", 0},  {"KV8F61321", 0},  {"KV8F6133", 0},   {"KV8F61331", 0},
        {"KV8F6135", 0},   {"KV8F6151", 1},   {"KV8F61521", 1},  {"KV8F6157", 1},   {"KV8F6163", 2},
        {"KV8F61631", 2},  {"KV8F6168", 2},   {"KV8F6131B", 3},  {"KV8F61311B", 3}, {"KV8F61321B", 3},
        {"KV8F6133B", 3},  {"KV8F61331B", 3}, {"KV8F6135B", 3},  {"KV8F6151B", 4},  {"KV8F61511B", 4},
        {"KV8F61521B", 4}, {"KV8F6157B", 4},  {"KV8F6168B", 5},  {"KV8F61R53", 6},  {"KV8F6150C", 7},
        {"KV8F6147D", 8},  {"KV32F73x", 9},   {"KV32F72x", 10},  {"KV32F71x", 11},  {"KV8F61R48B", 12},
        {"KV8F61R44B", 12}, {"KV8F61R43B", 12}, {"KV8F61R47B", 12},
    };
    // Each name must resolve both as written and with one trailing blank.
    for (int row = 0; row < CHIP_NAME_COUNT; ++row) {
        SCOPED_TRACE(testing::Message() << "name row " << row);
        EXPECT_STREQ(g_ChipNameToKind[row].Name, names[row].name);
        EXPECT_EQ(g_ChipNameToKind[row].Kind, names[row].kind);
        EXPECT_EQ(LookupChipKind(QString::fromLatin1(names[row].name)), names[row].kind);
        EXPECT_EQ(LookupChipKind(QString::fromLatin1(names[row].name) + QLatin1Char(' ')), names[row].kind);
    }
}

TEST(ChipCatalogue, DelayClasses)
{
    // Each row lists EraseStepMs, PacketMs and ProgressMs, in the order the loop compares them.
    const int expected[DELAY_CLASS_COUNT][3] = {{17, 0, 1}, {50, 50, 1}, {11, 0, 1}, {30, 0, 1}, {38, 0, 1}};
    for (int c = 0; c < DELAY_CLASS_COUNT; ++c) {
        EXPECT_EQ(g_DelayClass[c].EraseStepMs, expected[c][0]);
        EXPECT_EQ(g_DelayClass[c].PacketMs, expected[c][1]);
        EXPECT_EQ(g_DelayClass[c].ProgressMs, expected[c][2]);
    }
}

TEST(ChipCatalogue, ModelNameLookup)
{
    // LookupChipKind falls back to kind 0 when nothing matches, as the "", lowercase and
    // leading-blank rows show. FindChipKind instead returns -1.
    struct Case {
        const char* name;
        int kind;       // LookupChipKind
        int found;      // FindChipKind, trailing blanks ignored
        int exact;      // FindChipKind, name as given
    };
    // The exact form of FindChipKind keeps trailing blanks, so "KV8F6131 " is found by the plain
    // search but not by the exact one.
    const Case cases[] = {
        {"KV8F6131 ", 0, 0, -1},
        {"KV8F6131", 0, 0, 0},
        {"KV32F73x ", 9, 9, -1},
        {"KV8F61R47B ", 12, 12, -1},
        {"KV8F61R47B", 12, 12, 12},
        {"kv8f6131", 0, -1, -1},
        {"KV8F613", 0, -1, -1},
        {"", 0, -1, -1},
        {"KV8F6168B", 5, 5, 5},
        {"KV8F61R53", 6, 6, 6},
        {"KV32F71x   ", 11, 11, -1},
        {" KV8F6151", 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LookupChipKind(QString::fromLatin1(c.name)), c.kind);
        EXPECT_EQ(FindChipKind(QString::fromLatin1(c.name)), c.found);
        EXPECT_EQ(FindChipKind(QString::fromLatin1(c.name), true), c.exact);
    }
    // "KV8F6168B" resolves to kind 5, which shares ISP PID 0x7500 with kind 2.
    EXPECT_EQ(g_DeviceKind[LookupChipKind(QStringLiteral("KV8F6168B"))].IspPid, g_DeviceKind[2].IspPid);
}

TEST(ChipCatalogue, Checksums)
{
    // Bytes are added into a wide sum: 0x61 + 0x62 + 0x63 = 0x126.
    EXPECT_EQ(ByteSum(reinterpret_cast<const uint8_t*>("abc"), 3), 0x126u);
    EXPECT_EQ(ByteSum(nullptr, 0), 0u);
    const std::vector<uint8_t> ff(0x10000, 0xFF);
    // 0xFF * 0x4000 = 4177920 = 0x3FC000. ByteSum does not wrap at 16 bits; masking it gives
    // 0xC000.
    EXPECT_EQ(ByteSum(ff.data(), 0x4000), 4177920u);
    EXPECT_EQ(ByteSum(ff.data(), 0x4000) & 0xFFFF, 0xC000u);
    const uint8_t word[] = {0x34, 0x12};
    // Words are read little-endian: bytes 34 12 give 0x1234.
    EXPECT_EQ(WordSum16(word, 2), 0x1234);
    // The sum wraps at 16 bits: 0x8000 words * 0xFFFF = 0x7FFF8000, whose low half is 0x8000.
    EXPECT_EQ(WordSum16(ff.data(), 0x10000), 0x8000);
    EXPECT_EQ(WordSum16(ff.data(), 0x8000), 0xC000);
    EXPECT_EQ(WordSum16(ff.data(), 0x4000), 0xE000);
    EXPECT_EQ(WordSum16(nullptr, 0), 0);
    // An odd last byte is not read (the buffer ends right after the second byte).
    const uint8_t odd[3] = {0x01, 0x02, 0xEE};
    EXPECT_EQ(WordSum16(odd, 3), 0x0201);
}

TEST(ChipCatalogue, ImageBufferSizes)
{
    // Only the exact start of a known buffer has a size. An interior pointer or null yields 0.
    EXPECT_EQ(sizeof g_byKV8Image, 0x8400u);
    EXPECT_EQ(sizeof g_byKV32Image, 0x10000u);
    EXPECT_EQ(ImageBufferSize(g_byKV8Image), KV8_IMAGE_SIZE);
    EXPECT_EQ(ImageBufferSize(g_byKV32Image), KV32_IMAGE_SIZE);
    EXPECT_EQ(ImageBufferSize(nullptr), 0u);
    EXPECT_EQ(ImageBufferSize(g_byKV8Image + 1), 0u);
}

} // namespace
