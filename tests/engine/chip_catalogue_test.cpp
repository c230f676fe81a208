#include "chip_catalogue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ChipCatalogue, RecordsAgreeWithTheSequencesLayouts)
{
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
            EXPECT_EQ(WordSum16(blank.data(), info.WordSumLength), info.BlankSum);
        } else
            EXPECT_EQ(info.ByteSumLength, 16u + 8u * info.PacketCount);
        if (r < 12 || r == 15) {
            // The code option lies past the verify range, inside the 8-bit image.
            EXPECT_GE(2 * info.OptionWord, info.ByteSumLength);
            EXPECT_LE(2 * info.OptionWord + 8, KV8_IMAGE_SIZE);
            EXPECT_LE(2 * info.FwVersionWord + 4, KV8_IMAGE_SIZE);
        }
    }
}

TEST(ChipCatalogue, DeviceKindsStartAtTheirBaseRecord)
{
    ResetDeviceKinds();
    const uint16_t pids[KIND_COUNT] = {0x7300, 0x7400, 0x7500, 0x7600, 0x7700, 0x7500, 0x75F0,
                                       0x7700, 0x7800, 0x7900, 0x7900, 0x7900, 0x7B00};
    const int bases[KIND_COUNT] = {0, 2, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15};
    const int delayClass[KIND_COUNT] = {0, 2, 3, 0, 2, 3, 4, 2, 2, 2, 2, 2, 0};
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        SCOPED_TRACE(kind);
        const DeviceKindEntry& e = g_DeviceKind[kind];
        EXPECT_EQ(e.IspVid, 0x7A3D);
        EXPECT_EQ(e.IspPid, pids[kind]);
        EXPECT_EQ(e.ChipInfoBase, bases[kind]);
        EXPECT_EQ(e.ChipInfo, &g_ChipInfo[bases[kind]]);
        EXPECT_EQ(e.ImageBuffer, nullptr);
        EXPECT_EQ(g_KindDelayClass[kind], delayClass[kind]);
        if (IsKv32Kind(kind)) {
            EXPECT_EQ(e.FwId[0], 0x20);
            EXPECT_EQ(e.FwId[1], 0x01);
            EXPECT_EQ(e.FwByte2, 0);
            EXPECT_EQ(e.FwByte3, 12 - kind);
        } else {
            EXPECT_EQ(e.FwId[0], 0x00);
            EXPECT_EQ(e.FwId[1], kind == 12 ? 0x0A : kind + 1);
        }
        EXPECT_EQ(ReportPayloadForKind(kind), kind > 8 ? 64 : 8);
    }
}

TEST(ChipCatalogue, DelayClasses)
{
    const int expected[DELAY_CLASS_COUNT][3] = {{17, 0, 1}, {50, 50, 1}, {11, 0, 1}, {30, 0, 1}, {38, 0, 1}};
    for (int c = 0; c < DELAY_CLASS_COUNT; ++c) {
        EXPECT_EQ(g_DelayClass[c].EraseStepMs, expected[c][0]);
        EXPECT_EQ(g_DelayClass[c].PacketMs, expected[c][1]);
        EXPECT_EQ(g_DelayClass[c].ProgressMs, expected[c][2]);
    }
}

TEST(ChipCatalogue, ModelNameLookup)
{
    struct Case {
        const char* name;
        int kind;       // LookupChipKind
        int found;      // FindChipKind, trailing blanks ignored
        int exact;      // FindChipKind, name as given
    };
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
    // Every row finds its own kind; the 33 names are all different.
    for (int row = 0; row < CHIP_NAME_COUNT; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(LookupChipKind(QString::fromLatin1(g_ChipNameToKind[row].Name) + QLatin1Char(' ')),
                  g_ChipNameToKind[row].Kind);
        for (int other = 0; other < row; ++other)
            EXPECT_STRNE(g_ChipNameToKind[row].Name, g_ChipNameToKind[other].Name);
    }
    EXPECT_EQ(g_DeviceKind[LookupChipKind(QStringLiteral("KV8F6168B"))].IspPid, g_DeviceKind[2].IspPid);
}

TEST(ChipCatalogue, Checksums)
{
    EXPECT_EQ(ByteSum(reinterpret_cast<const uint8_t*>("abc"), 3), 0x126u);
    EXPECT_EQ(ByteSum(nullptr, 0), 0u);
    const std::vector<uint8_t> ff(0x10000, 0xFF);
    EXPECT_EQ(ByteSum(ff.data(), 0x4000), 4177920u);
    EXPECT_EQ(ByteSum(ff.data(), 0x4000) & 0xFFFF, 0xC000u);
    const uint8_t word[] = {0x34, 0x12};
    EXPECT_EQ(WordSum16(word, 2), 0x1234);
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
    EXPECT_EQ(sizeof g_byKV8Image, 0x8400u);
    EXPECT_EQ(sizeof g_byKV32Image, 0x10000u);
    EXPECT_EQ(ImageBufferSize(g_byKV8Image), KV8_IMAGE_SIZE);
    EXPECT_EQ(ImageBufferSize(g_byKV32Image), KV32_IMAGE_SIZE);
    EXPECT_EQ(ImageBufferSize(nullptr), 0u);
    EXPECT_EQ(ImageBufferSize(g_byKV8Image + 1), 0u);
}

} // namespace
