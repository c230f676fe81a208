// Firmware-version rules of the update procedures: which record and which sequence a device gets.
#include "engine_fixture.h"
#include "update_procedures.h"
#include "update_worker.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Which programming sequence the device saw, from the commands it took after the version read.
std::string sequenceSeen(const sim::SimDevice& device)
{
    // The command codes the device logged, in order; the sequence is named by the codes that
    // follow the version read.
    std::vector<int> codes = device.commandCodes();
    std::erase(codes, 0x2A);  // the polled chip's polls
    // Drop the boot code's version read (Enter ISP Mode and the polled read for the polled chip).
    const auto afterVersion = std::find_if(codes.begin(), codes.end(), [](int c) { return c != 0x01 && c != 0x20 && c != 0x21; });
    // After dropping that prefix, an empty list means the device was refused once its version had
    // been read.
    codes.erase(codes.begin(), afterVersion);
    if (codes.empty())
        return "none";
    if (codes[0] == 0x22)
        return "Polled";
    // Every 32-bit kind counts as one sequence, checked before the 0x02 test that the 8-bit
    // sequences pass.
    if (IsKv32Kind(device.kind()))
        return "Wide";
    // The 8-bit sequences here open with 0x02, and the next code or the presence of 0x09 tells
    // them apart. For example, {0x02, 0x09, ...} gives XtalCheck.
    if (codes.size() < 2 || codes[0] != 0x02)
        return "?";
    if (codes[1] == 0x09)
        return "XtalCheck";
    if (codes[1] == 0x03)
        return "MergeEnc0";
    if (std::count(codes.begin(), codes.end(), 0x09) == 0)
        return "NoOption";
    // Without a 0x09 the earlier test returns NoOption. Otherwise the kind decides between the
    // option-page forms and Merge.
    if (device.kind() == 8)
        return "OptionPage";
    return device.kind() == 12 ? "OptionPage64" : "Merge";
}

struct RuleCase {
    const char* name;
    int kind;
    // Packed by word(), with the variant in the top byte (b3).
    uint32_t deviceVersion;
    // Copied into the loaded image at the chip record's version word.
    std::array<uint8_t, 4> imageVersion;
    const char* expected;  // sequence, or "none" when the rules refuse the device
};

// ctest lists a case by what it tries, not by its bytes.
void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

// Little-endian packing: word(0, 1, 0, 2) is 0x02000100.
uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

// Each case gives a device version, the bytes the image carries, and the sequence the rules should
// pick, or "none".
const RuleCase kRuleCases[] = {
    {"kind 0 variant 1 matching", 0, word(0, 1, 0, 1), {0, 1, 0, 1}, "XtalCheck"},
    {"kind 0 versionless image", 0, word(0, 1, 0, 0), {0, 0, 0, 0x7F}, "XtalCheck"},
    {"kind 0 versionless image, variant 1", 0, word(0, 1, 0, 1), {0, 0, 0, 0}, "none"},
    {"kind 0 other image version", 0, word(0, 1, 0, 0), {0, 1, 0, 1}, "none"},
    {"kind 0 byte 2 compared", 0, word(0, 1, 5, 0), {0, 1, 4, 0}, "none"},
    {"kind 0 byte 2 matching", 0, word(0, 1, 5, 0), {0, 1, 5, 0}, "XtalCheck"},
    {"kind 0 image byte 2 not zero is a version", 0, word(0, 1, 0, 0), {0, 0, 1, 0}, "none"},
    {"kind 1 variant 0", 1, word(0, 2, 0, 0), {0, 2, 0, 0}, "MergeEnc0"},
    {"kind 1 variant 1", 1, word(0, 2, 0, 1), {0, 2, 0, 1}, "Merge"},
    {"kind 1 versionless image", 1, word(0, 2, 0, 0), {0, 0, 0, 9}, "MergeEnc0"},
    {"kind 2 versionless image", 2, word(0, 3, 0, 0), {0, 0, 0, 0}, "none"},
    {"kind 2 variant 1 not listed", 2, word(0, 3, 0, 1), {0, 3, 0, 1}, "none"},
    {"kind 3 versionless image", 3, word(0, 4, 0, 0), {0, 0, 0, 0}, "XtalCheck"},
    {"kind 4 variant 0", 4, word(0, 5, 0, 0), {0, 5, 0, 0}, "Merge"},
    {"kind 4 versionless image", 4, word(0, 5, 0, 0), {0, 0, 0, 0}, "MergeEnc0"},
    {"kind 5 versionless image", 5, word(0, 6, 0, 0), {0, 0, 0, 0}, "none"},
    {"kind 5 variant 0", 5, word(0, 6, 0, 0), {0, 6, 0, 0}, "XtalCheck"},
    {"kind 6 versionless image", 6, word(0, 7, 0, 0), {0, 0, 0, 0}, "none"},
    {"kind 7 versionless image", 7, word(0, 8, 0, 0), {0, 0, 0, 0}, "MergeEnc0"},
    {"kind 8 bytes 2 and 3 not compared", 8, word(0, 9, 0, 1), {0, 9, 7, 0}, "OptionPage"},
    {"kind 8 variant 0", 8, word(0, 9, 0, 0), {0, 9, 0xFF, 0xFF}, "NoOption"},
    {"kind 8 other family in the image", 8, word(0, 9, 0, 0), {0, 8, 0, 0}, "none"},
    {"kind 8 versionless image", 8, word(0, 9, 0, 0), {0, 0, 0, 0}, "none"},
    {"kind 8 variant 2 not listed", 8, word(0, 9, 0, 2), {0, 9, 0, 2}, "none"},
    {"kind 12 variant 0", 12, word(0, 0x0A, 0, 0), {0, 0x0A, 0x33, 0x44}, "OptionPage64"},
    {"kind 12 variant 1 past the table", 12, word(0, 0x0A, 0, 1), {0, 0x0A, 0, 1}, "none"},
    {"kind 0 variant 200", 0, word(0, 1, 0, 200), {0, 1, 0, 200}, "none"},
    {"kind 6 variant 200", 6, word(0, 7, 0, 200), {0, 7, 0, 200}, "none"},
    {"kind 0 reporting kind 1's family", 0, word(0, 2, 0, 0), {0, 2, 0, 0}, "none"},
};

class VersionRules : public EngineFixture, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(VersionRules, ChooseTheSequence)
{
    const RuleCase& c = GetParam();
    // The top byte of the device version, so word(0, 1, 0, 200) gives 200.
    const int variant = c.deviceVersion >> 24;
    // Variants of 2 and up are created as variant 0. The version word set on the next line still
    // carries the real byte.
    sim::SimDevice& device = addDevice(c.kind, variant < 2 ? variant : 0);
    device.configure([&](sim::SimDeviceConfig& config) { config.firmwareVersion1 = c.deviceVersion; });
    openDevices(c.kind);
    loadImage(c.kind, 0);
    fillJob(c.kind);
    const DeviceKindEntry& entry = g_DeviceKind[c.kind];
    // This can pass CHIP_INFO_COUNT; such a case must be refused before a record is chosen.
    const int record = entry.ChipInfoBase + variant;
    // The image version lies at the chosen record's word (the same word for every variant here).
    const uint32_t at = 2 * g_ChipInfo[entry.ChipInfoBase].FwVersionWord;
    std::copy(c.imageVersion.begin(), c.imageVersion.end(), image() + at);

    const bool result = UpdateProcedureForKind(c.kind)(&job);

    const std::string expected = c.expected;
    EXPECT_EQ(sequenceSeen(device), expected);
    // The procedure succeeds exactly when some sequence ran.
    EXPECT_EQ(result, expected != "none") << describe(device);
    // The boot jump happens once even when the version rules then refuse the device.
    EXPECT_EQ(device.bootJumps(), 1);
    EXPECT_EQ(g_dwDeviceFwVersion[0], c.deviceVersion);
    // The low 16 bits of the device version must equal the kind's two FwId bytes read
    // little-endian.
    const bool familyMatches = (c.deviceVersion & 0xFFFF) == (uint32_t(entry.FwId[0]) | uint32_t(entry.FwId[1]) << 8);
    // When the family differs or the record is past the table, the entry must still point at its
    // base record.
    if (!familyMatches || record >= CHIP_INFO_COUNT) {
        // Refused before a record was chosen.
        EXPECT_EQ(entry.ChipInfo, &g_ChipInfo[entry.ChipInfoBase]);
        EXPECT_EQ(entry.ChipInfoIndex, entry.ChipInfoBase);
    } else {
        EXPECT_EQ(entry.FwByte2, uint8_t(c.deviceVersion >> 16));
        EXPECT_EQ(entry.FwByte3, variant);
        EXPECT_EQ(entry.ChipInfoIndex, record);
        EXPECT_EQ(entry.ChipInfo, &g_ChipInfo[record]);
    }
    // A refused device leaves no window event and the saved UI state untouched.
    if (expected == "none") {
        EXPECT_TRUE(window.events.empty());
        EXPECT_EQ(savedUiState, UIS_INITIAL);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VersionRules, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so "kind
                             // 0 byte 2 compared" becomes "kind_0_byte_2_compared".
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

struct WideCase {
    int kind;
    uint32_t word1;
    uint32_t word2;
    bool accepted;
};

void PrintTo(const WideCase& c, std::ostream* os)
{
    char words[32];
    // "0x%08X 0x%08X" needs 21 characters plus the terminator, within 32.
    std::snprintf(words, sizeof words, "0x%08X 0x%08X", unsigned(c.word1), unsigned(c.word2));
    *os << "kind " << c.kind << ", words " << words;
}

const WideCase kWideCases[] = {
    {10, word(0x20, 0x01, 0, 2), word(0x34, 0x12, 0xFF, 0xFF), true},
    {10, word(0x20, 0x01, 0, 2), word(0x00, 0x00, 0x5A, 0x5A), true},
    {10, word(0x20, 0x01, 0, 2), word(0x00, 0x00, 0xA5, 0xA5), true},
    {10, word(0x20, 0x01, 0, 2), word(0x77, 0x66, 0xFF, 0x5A), true},
    {10, word(0x20, 0x01, 0, 2), word(0x34, 0x12, 0xAA, 0x55), false},
    {10, word(0x20, 0x01, 0, 2), word(0x34, 0x12, 0xFF, 0x55), false},
    {10, word(0x20, 0x01, 0, 2), word(0x34, 0x12, 0xAA, 0xFF), false},
    {10, word(0x20, 0x01, 0, 3), word(0x34, 0x12, 0xFF, 0xFF), false},  // kind 9's chip
    {9, word(0x20, 0x01, 0, 3), word(0x34, 0x12, 0xA5, 0xFF), true},
    {9, word(0x20, 0x01, 1, 3), word(0x34, 0x12, 0xFF, 0xFF), false},   // variant byte not 0
    {9, word(0x21, 0x01, 0, 3), word(0x34, 0x12, 0xFF, 0xFF), false},
    {11, word(0x20, 0x01, 0, 1), word(0x34, 0x12, 0x5A, 0xA5), true},
    {11, word(0x20, 0x02, 0, 1), word(0x34, 0x12, 0xFF, 0xFF), false},
};

class WideVersionRules : public EngineFixture, public ::testing::WithParamInterface<WideCase> {};

TEST_P(WideVersionRules, TestBothWords)
{
    const WideCase& c = GetParam();
    sim::SimDevice& device = addDevice(c.kind);
    device.configure([&](sim::SimDeviceConfig& config) {
        config.firmwareVersion1 = c.word1;
        config.firmwareVersion2 = c.word2;
    });
    openDevices(c.kind);
    loadImage(c.kind);
    fillJob(c.kind);
    // SecurityLevel is set to 1 for every case.
    job.SecurityLevel = 1;

    EXPECT_EQ(UpdateProcedureForKind(c.kind)(&job), c.accepted) << describe(device);
    EXPECT_EQ(sequenceSeen(device), c.accepted ? "Wide" : "none");
    if (c.accepted) {
        // The security word replaces bytes 2 and 3 of the second word, in the store as sent.
        EXPECT_EQ(device.wideSecurityParameter(),
                  (std::array<uint8_t, 4>{uint8_t(c.word2), uint8_t(c.word2 >> 8), 0x5A, 0x5A}));
        // The stored second word keeps its low 16 bits and gets 0x5A5A on top. For example,
        // 0xFFFF1234 becomes 0x5A5A1234.
        EXPECT_EQ(g_dwDeviceFwVersion[1], (c.word2 & 0xFFFF) | 0x5A5A0000u);
    } else {
        // A refused device leaves the second word as it was read.
        EXPECT_EQ(g_dwDeviceFwVersion[1], c.word2);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WideVersionRules, ::testing::ValuesIn(kWideCases));

// The polled chip is refused before anything is sent when a foreign vendor ID comes with
// product ID 7509.
struct GuardCase {
    uint16_t vid, pid;
    bool runs;
};

void PrintTo(const GuardCase& c, std::ostream* os)
{
    char ids[16];
    // "%04X:%04X" writes at most 9 characters plus the terminator.
    std::snprintf(ids, sizeof ids, "%04X:%04X", unsigned(c.vid), unsigned(c.pid));
    *os << "IDs " << ids;
}

class PolledVendorGuard : public EngineFixture, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(PolledVendorGuard, RefusesOnlyTheForeignPair)
{
    const GuardCase& c = GetParam();
    sim::SimDevice& device = prepare(6);
    job.Vid = c.vid;
    job.Pid = c.pid;
    EXPECT_EQ(IspProcedure_KV8F61R50(&job), c.runs) << describe(device);
    EXPECT_EQ(device.log().empty(), !c.runs);
    // When refused, the handle's vendor ID stays 0x7A3D rather than the job's.
    EXPECT_EQ(isp.m_wVid, c.runs ? c.vid : 0x7A3D);
    EXPECT_TRUE(window.boxes().empty());
}

// Only the foreign vendor ID paired with 7509 is refused. The same ID with 7903, and 7A3D with
// 7509, both run.
INSTANTIATE_TEST_SUITE_P(Table, PolledVendorGuard,
                         ::testing::Values(GuardCase{0x1234, 0x7509, false}, GuardCase{0x7A3D, 0x7509, true},
                                           GuardCase{0x1234, 0x7903, true}));

} // namespace
