// The simulator's own logic: its table, sums, flash and page handling, command dispatch, faults.
#include "sim_fixture.h"

#include <chrono>

namespace {

using sim::DeviceMode;

// Builds an 8-byte command frame for raw sends: code, AA 55, the sub-index, then four parameter
// bytes (all zero by default), e.g. frame(0x22, 0, {12 34 56 78}) gives 22 AA 55 00 12 34 56 78.
std::vector<uint8_t> frame(uint8_t code, uint8_t sub = 0, std::vector<uint8_t> params = {0, 0, 0, 0})
{
    std::vector<uint8_t> f = {code, 0xAA, 0x55, sub};
    f.insert(f.end(), params.begin(), params.end());
    return f;
}

// ---- table and sums ----

TEST(SimChipTable, SumsOfKnownData)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    // 'a' + 'b' + 'c' is 97 + 98 + 99 = 294, which is 0x126.
    EXPECT_EQ(sim::simByteSum16(abc, 3), 0x126);
    const std::vector<uint8_t> ff(0x10000, 0xFF);
    // 0x4000 bytes of 0xFF add up to 0x3FC000; only the low 16 bits, 0xC000, remain.
    EXPECT_EQ(sim::simByteSum16(ff.data(), 0x4000), 0xC000);
    // 512 × 0xFF = 0x1FE00, so an erased 512-byte page sums to 0xFE00, the value the page
    // checksums report.
    EXPECT_EQ(sim::simByteSum16(ff.data(), 512), 0xFE00);
    const uint8_t word[] = {0x34, 0x12, 0x01};
    // The words are little-endian, so bytes 34 12 make the single word 0x1234.
    EXPECT_EQ(sim::simWordSum16(word, 2), 0x1234);
    EXPECT_EQ(sim::simWordSum16(word, 3), 0x1235);  // an odd last byte counts as a low byte
    // An empty range sums to zero.
    EXPECT_EQ(sim::simWordSum16(ff.data(), 0), 0);
}

// The transcribed values must fit the layouts the chips are programmed with.
TEST(SimChipTable, GeometryAgreesWithTheProgrammingLayouts)
{
    const std::vector<uint8_t> ff(0x10000, 0xFF);
    for (int kind = 0; kind < sim::kKindCount; ++kind) {
        const sim::SimChipKind& chip = sim::simChipKind(kind);
        for (int v = 0; v < chip.variantCount; ++v) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " variant " << v);
            const sim::SimChipVariant& g = *sim::simChipVariant(kind, v);
            // Data reports start after the boot area and end with the verify range.
            EXPECT_EQ(g.verifyLength, chip.bootAreaLength + chip.dataReportSize * g.packetCount);
            EXPECT_LE(g.verifyLength, chip.flashSize);
            if (chip.commandSet == sim::CommandSet::Wide) {
                // For the wide kinds the blank sum must equal the 16-bit word sum of an all-FF
                // verify range.
                EXPECT_EQ(g.blankSum, sim::simWordSum16(ff.data(), g.verifyLength));
            } else {
                // The code option lies past the verify range, inside the flash.
                EXPECT_GE(2 * g.optionWord, g.verifyLength);
                EXPECT_LE(2 * g.optionWord + 8, chip.flashSize);
            }
            // A 64-byte data report travels in a 65-byte report and an 8-byte one in a 9-byte
            // report; the extra byte is the report ID.
            EXPECT_EQ(chip.reportLength, chip.dataReportSize == 64 ? 65 : 9);
        }
        // Asking for the variant one past the last one gives no record.
        EXPECT_EQ(sim::simChipVariant(kind, chip.variantCount), nullptr);
    }
    // Version word 1 names the variant: 0x01000900 has 0x01 in byte 3, the byte an 8-bit kind
    // reads, so variant 1.
    EXPECT_EQ(sim::simDefaultVersion(8, 1), 0x01000900u);
    // For 32-bit kind 11 the variant sits in byte 2, which is 0x00 in 0x01000120, so variant 0.
    EXPECT_EQ(sim::simDefaultVersion(11), 0x01000120u);
}

// ---- direct set ----

class SimDirect : public SimFixture {};

TEST_F(SimDirect, ChipEraseKeepsTheBootAreaAndReportsTheBlankSumUntilDataArrives)
{
    sim::SimDevice& device = attach(1);
    // The boot area is random, yet the checksum below is still a fixed value, because right after
    // a chip erase the device reports the kind's blank sum rather than summing the flash.
    const std::vector<uint8_t> boot = randomImage(16, 3);
    device.setBootArea(boot);

    ASSERT_EQ(isp.CompareISPPassword(kPassword), RETURN_OK);
    ASSERT_EQ(isp.EnableErase(0, 0x1F), RETURN_OK);
    ASSERT_EQ(isp.GetChipEraseResult(), RETURN_OK);
    EXPECT_EQ(device.flash(0, 16), boot);
    EXPECT_EQ(device.flash(16, 0x1F00 - 16), std::vector<uint8_t>(0x1F00 - 16, 0xFF));
    // Flash starts filled with 0x00, so this byte still reading 0x00 shows the erase stopped at
    // the end of the verify range.
    EXPECT_EQ(device.flash(0x1F00, 1), std::vector<uint8_t>{0x00});  // past the verify range: kept
    uint16_t sum = 0;
    ASSERT_EQ(isp.GetCheckSum(0, &sum), RETURN_OK);
    EXPECT_EQ(sum, 0xD21F);

    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Word address 8 is byte 16, the first byte after the 16-byte boot area.
    ASSERT_EQ(isp.EnableProgram(8, 1), RETURN_OK);
    ASSERT_TRUE(isp.WriteData8(data, 8));
    ASSERT_EQ(isp.GetCheckSum(0, &sum), RETURN_OK);
    const std::vector<uint8_t> flash = device.flash(0, 0x1F00);
    // Once data has been written, the checksum switches from the blank sum to the real byte sum
    // over the verify range, boot area included.
    EXPECT_EQ(sum, sim::simByteSum16(flash.data(), flash.size()));
    EXPECT_EQ(device.flash(16, 8), std::vector<uint8_t>(data, data + 8));
    EXPECT_EQ(device.chipErases(), 1);
}

TEST_F(SimDirect, ProgrammingWithoutEraseOnlyClearsBits)
{
    sim::SimDevice& device = attach(0);
    device.setFlash(16, {0xF0, 0x0F, 0xFF, 0x00});
    ASSERT_EQ(isp.CompareISPPassword(kPassword), RETURN_OK);
    ASSERT_EQ(isp.EnableProgram(8, 1), RETURN_OK);
    const uint8_t data[8] = {0x3C, 0x3C, 0x3C, 0x3C, 0, 0, 0, 0};
    ASSERT_TRUE(isp.WriteData8(data, 8));
    // No erase came first, so each byte becomes old AND new: F0&3C=30, 0F&3C=0C, FF&3C=3C,
    // 00&3C=00.
    EXPECT_EQ(device.flash(16, 4), (std::vector<uint8_t>{0x30, 0x0C, 0x3C, 0x00}));
}

TEST_F(SimDirect, RefusesWorkBeforeThePasswordAndAWrongPassword)
{
    sim::SimDevice& device = attach(3);
    // The erase request itself is accepted as a transfer; the password refusal only shows up when
    // its result is read.
    ASSERT_EQ(isp.EnableErase(0, 0x3F), RETURN_OK);
    EXPECT_EQ(isp.GetChipEraseResult(), RETURN_ACK_FAILED);
    EXPECT_EQ(isp.EnableProgram(8, 1), RETURN_ACK_FAILED);
    EXPECT_EQ(device.pendingDataReports(), 0);
    EXPECT_EQ(device.chipErases(), 0);
    // One protocol error for the erase and one for Enable Program, both sent before the password.
    EXPECT_EQ(device.protocolErrors().size(), 2u);

    const uint8_t wrong[4] = {0x12, 0x34, 0x56, 0x79};
    EXPECT_EQ(isp.CompareISPPassword(wrong), RETURN_ACK_FAILED);
    EXPECT_FALSE(device.passwordAccepted());
    // The password is changed mid-run; the compare below succeeds against the new value, so the
    // device checks against its configuration as it stands at the time.
    device.configure([](sim::SimDeviceConfig& c) { c.password = {0x87, 0x65, 0x43, 0x21}; });
    const uint8_t other[4] = {0x87, 0x65, 0x43, 0x21};
    EXPECT_EQ(isp.CompareISPPassword(other), RETURN_OK);
    EXPECT_TRUE(device.passwordAccepted());
}

TEST_F(SimDirect, EraseWithAnotherCountThanTheChipsIsRefused)
{
    sim::SimDevice& device = attach(0);
    // Variant 1 changes the geometry, including the erase count the device requires.
    device.setVariant(1);  // erase count 0x3F
    ASSERT_EQ(isp.CompareISPPassword(kPassword), RETURN_OK);
    ASSERT_EQ(isp.EnableErase(0, 0x40), RETURN_OK);
    EXPECT_EQ(isp.GetChipEraseResult(), RETURN_ACK_FAILED);
    ASSERT_EQ(isp.EnableErase(0, 0x3F), RETURN_OK);
    EXPECT_EQ(isp.GetChipEraseResult(), RETURN_OK);
    EXPECT_EQ(device.chipErases(), 1);
    uint16_t sum = 0;
    ASSERT_EQ(isp.GetCheckSum(0, &sum), RETURN_OK);
    // The blank sum of kind 0 variant 1, reported right after the accepted chip erase.
    EXPECT_EQ(sum, 0xB1B0);
}

TEST_F(SimDirect, CodeOptionOfEightBytesAtTheOptionWord)
{
    sim::SimDevice& device = attach(0);
    // Option word 0x27FC is flash byte 0x4FF8.
    EXPECT_EQ(device.codeOptionOffset(), 2u * 0x27FC);
    EXPECT_EQ(device.codeOption(), std::vector<uint8_t>(8, 0xFF));
    device.setCodeOption({1, 2, 3, 4, 5, 6, 7, 8});
    uint32_t option[2] = {};
    ASSERT_EQ(isp.GetCodeOption(option), RETURN_OK);
    // The option bytes come back as little-endian words: bytes 01 02 03 04 read as 0x04030201.
    EXPECT_EQ(option[0], 0x04030201u);
    EXPECT_EQ(option[1], 0x08070605u);

    ASSERT_EQ(isp.CompareISPPassword(kPassword), RETURN_OK);
    const uint32_t written[2] = {0xA1A2A3A4, 0xB1B2B3B4};
    ASSERT_EQ(isp.SetCodeOption(written), RETURN_OK);
    // Set Code Option writes each word low byte first, and it needs the password compare above it.
    EXPECT_EQ(device.flash(2 * 0x27FC, 8), (std::vector<uint8_t>{0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2, 0xB1}));
    // Parts 2 and 3 do not exist on this chip: refused, which the reader does not test.
    uint32_t four[4] = {};
    EXPECT_EQ(isp.GetCodeOption4(four), RETURN_OK);
    EXPECT_EQ(four[2], 0xF5F5F5F5u);
    // Parts 2 and 3 are each refused, giving one protocol error per part.
    EXPECT_EQ(device.protocolErrors().size(), 2u);
}

// ---- pages ----

class SimPages : public SimFixture {};

TEST_F(SimPages, Kind8Variant1RewritesItsOptionPage)
{
    sim::SimDevice& device = attach(8);
    device.setVariant(1);
    // The option page starts at word 0xF00, which is byte 0x1E00, and ends at 0x2000; its last 16
    // bytes begin at 0x1FF0.
    EXPECT_EQ(device.codeOptionOffset(), 0x1FF0u);
    EXPECT_EQ(device.codeOptionLength(), 16u);
    std::vector<uint8_t> option(16);
    for (int i = 0; i < 16; ++i)
        option[i] = static_cast<uint8_t>(0x40 + i);
    device.setCodeOption(option);
    // One byte just before the page and one just after it, to show that a page erase touches only
    // its own 512 bytes.
    device.setFlash(0x1DFF, {0x11});
    device.setFlash(0x2000, {0x22});

    uint32_t words[4] = {};
    ASSERT_EQ(isp.GetCodeOption4(words), RETURN_OK);
    // Part 0 is option bytes 40 41 42 43 read little-endian; part 3 is bytes 4C to 4F.
    EXPECT_EQ(words[0], 0x43424140u);
    EXPECT_EQ(words[3], 0x4F4E4D4Cu);

    ASSERT_EQ(isp.CompareISPPassword(kPassword), RETURN_OK);
    ASSERT_EQ(isp.EnableErase(0xF00, 1), RETURN_OK);
    uint16_t sum = 0;
    ASSERT_EQ(isp.GetPageCheckSum(0xF00, &sum), RETURN_OK);
    // A page erase reports the erased-page sum 0xFE00 straight away, with no blank-sum
    // substitution.
    EXPECT_EQ(sum, 0xFE00);
    EXPECT_EQ(device.flash(0x1DFF, 1), std::vector<uint8_t>{0x11});  // neighbours untouched
    EXPECT_EQ(device.flash(0x2000, 1), std::vector<uint8_t>{0x22});

    // Tail first, then the rest of the page, as two programming runs.
    const std::vector<uint8_t> page = randomImage(512, 4);
    // Word 0xFFC is byte 0x1FF8, so this single report writes the page's last 8 bytes (page offset
    // 0x1F8).
    ASSERT_EQ(isp.EnableProgram(0xFFC, 1), RETURN_OK);
    ASSERT_TRUE(isp.WriteData8(page.data() + 0x1F8, 8));
    // 63 reports of 8 bytes are 504 bytes, covering 0x1E00 up to 0x1FF8, which is exactly the rest
    // of the page.
    ASSERT_EQ(isp.EnableProgram(0xF00, 63), RETURN_OK);
    for (int k = 0; k < 63; ++k)
        ASSERT_TRUE(isp.WriteData8(page.data() + 8 * k, 8));
    ASSERT_EQ(isp.GetPageCheckSum(0xF00, &sum), RETURN_OK);
    EXPECT_EQ(sum, sim::simByteSum16(page.data(), 512));
    EXPECT_EQ(device.flash(0x1E00, 512), page);
    // The code option is the page's last 16 bytes, so reprogramming the page also rewrites the
    // option.
    EXPECT_EQ(device.codeOption(), std::vector<uint8_t>(page.begin() + 0x1F0, page.end()));
    // Page erases are not counted as chip erases.
    EXPECT_EQ(device.chipErases(), 0);
    EXPECT_TRUE(device.protocolErrors().empty()) << errorsOf(device);
}

TEST_F(SimPages, Kind12TakesItsPageIn64ByteReportsAndIgnoresStaleBytes)
{
    sim::SimDevice& device = attach(12);
    // Page word 0x3F00 is byte 0x7E00, so the option's 16 bytes sit at 0x7FF0 at the end of that
    // page.
    EXPECT_EQ(device.codeOptionOffset(), 0x7FF0u);
    ASSERT_EQ(isp.CompareISPPassword(kPassword), RETURN_OK);
    ASSERT_EQ(isp.EnableErase(0x3F00, 1), RETURN_OK);
    ASSERT_EQ(isp.GetChipEraseResult(), RETURN_OK);

    const std::vector<uint8_t> page = randomImage(512, 5);
    // Eight 64-byte data reports make up the 512-byte page.
    ASSERT_EQ(isp.EnableProgram(0x3F00, 8), RETURN_OK);
    for (int k = 0; k < 8; ++k)
        ASSERT_TRUE(isp.WriteData64(page.data() + 64 * k, 64));
    // The 8-byte frame goes out in a 65-byte report whose bytes 9 on still hold page data.
    uint16_t sum = 0;
    ASSERT_EQ(isp.GetPageCheckSum(0x3F00, &sum), RETURN_OK);
    EXPECT_EQ(sum, sim::simByteSum16(page.data(), 512));
    EXPECT_EQ(device.flash(0x7E00, 512), page);
    EXPECT_TRUE(device.protocolErrors().empty()) << errorsOf(device);
}

TEST_F(SimPages, PageEraseOffAPageBoundaryIsRefused)
{
    sim::SimDevice& device = attach(8);
    ASSERT_EQ(isp.CompareISPPassword(kPassword), RETURN_OK);
    // 0xF80 lies halfway into the 256-word page that starts at 0xF00, and the erase is refused as
    // a protocol error.
    ASSERT_EQ(isp.EnableErase(0xF80, 1), RETURN_OK);
    EXPECT_EQ(isp.GetChipEraseResult(), RETURN_ACK_FAILED);
    EXPECT_EQ(device.protocolErrors().size(), 1u);
}

// ---- polled set ----

class SimPolled : public SimFixture {};

TEST_F(SimPolled, AnswersOnlyThroughThePollAndAcknowledgesData)
{
    sim::SimDevice& device = attach(6);
    // Kind 6 starts in user mode here; entering ISP mode hands over to its boot code.
    ASSERT_EQ(isp.EnterISPMode(), RETURN_OK);
    uint32_t version = 0;
    ASSERT_EQ(isp.GetFirmwareVersion2(&version), RETURN_OK);
    EXPECT_EQ(version, 0x00000700u);

    // Before its poll, a get still reads the answer to the command before.
    ASSERT_TRUE(send(frame(0x22, 0, {0x12, 0x34, 0x56, 0x78})));
    // This still reads the previous answer: header 21 AA 55 00 with the value 00 07 00 00, the
    // 0x700 read just above.
    EXPECT_EQ(receive(8), (std::vector<uint8_t>{0x21, 0xAA, 0x55, 0x00, 0x00, 0x07, 0x00, 0x00}));
    uint8_t reply[8];
    // Only after a poll does the reply carry header 22 and the status FA FA FA FA.
    ASSERT_EQ(isp.EnableCheckData(reply), RETURN_OK);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 8),
              (std::vector<uint8_t>{0x22, 0xAA, 0x55, 0x00, 0xFA, 0xFA, 0xFA, 0xFA}));

    ASSERT_EQ(isp.EnableErase2(0, 0x74), RETURN_OK);
    ASSERT_EQ(isp.GetChipEraseResult2(), RETURN_OK);
    uint16_t sum = 0;
    ASSERT_EQ(isp.GetCheckSum2(0, &sum), RETURN_OK);
    // Right after the chip erase the kind's blank sum is reported.
    EXPECT_EQ(sum, 0x8542);

    // Word 4 is byte 8, just past kind 6's 8-byte boot area.
    ASSERT_EQ(isp.EnableProgram2(4, 2), RETURN_OK);
    const uint8_t data[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(isp.WriteData8(data, 8));
        // Each data report is followed by a get that returns the acknowledgement 25 AA 55 00 FA FA
        // FA FA.
        ASSERT_TRUE(isp.ReadData8(reply, 8));
        EXPECT_EQ(reply[4], 0xFA);
    }
    // Both reports carry the same bytes; the first one lands at byte 8.
    EXPECT_EQ(device.flash(8, 8), std::vector<uint8_t>(data, data + 8));
    ASSERT_EQ(isp.ReturnUserMode2(), RETURN_OK);
    EXPECT_EQ(device.mode(), DeviceMode::User);
    EXPECT_TRUE(device.protocolErrors().empty()) << errorsOf(device);
}

TEST_F(SimPolled, BusyForSomeReadsOrForGood)
{
    sim::SimDevice& device = attach(6);
    // A busy fault on command 0x22 that strikes once.
    device.addBusyFault({0x22, 2, 0, 1});
    ASSERT_EQ(isp.CompareISPPassword2(kPassword), RETURN_OK);
    // The tool's poll count shows the busy reads it had to wait through.
    EXPECT_EQ(isp.m_nPollCount, 2);
    ASSERT_EQ(isp.CompareISPPassword2(kPassword), RETURN_OK);  // the fault struck once
    EXPECT_EQ(isp.m_nPollCount, 0);

    // Busy for good on every command.
    device.addBusyFault({sim::kAnyCode, sim::kForever, 0, sim::kForever});
    device.clearLog();
    // The tool gives up waiting and reports an acknowledgement failure.
    EXPECT_EQ(isp.CompareISPPassword2(kPassword), RETURN_ACK_FAILED);
    uint32_t version = 0;
    EXPECT_EQ(isp.GetFirmwareVersion2(&version), RETURN_OK);
    // This call still returns OK, but the value it gets is the busy filler F0 F0 F0 F0.
    EXPECT_EQ(version, 0xF0F0F0F0u);
    int reads = 0;
    for (const sim::LogEntry& entry : device.log())
        reads += entry.direction == sim::Direction::Get;
    // Counts every get logged across both calls since the log was cleared.
    EXPECT_EQ(reads, 100);
}

TEST_F(SimPolled, DataReportLeftUnacknowledged)
{
    sim::SimDevice& device = attach(6);
    // Leaves the acknowledgement of the second data report missing for two reads.
    device.addAckFault({1, 2});
    ASSERT_EQ(isp.CompareISPPassword2(kPassword), RETURN_OK);
    ASSERT_EQ(isp.EnableProgram2(4, 2), RETURN_OK);
    const uint8_t data[8] = {};
    uint8_t reply[8];
    ASSERT_TRUE(isp.WriteData8(data, 8));
    ASSERT_TRUE(isp.ReadData8(reply, 8));
    EXPECT_EQ(reply[4], 0xFA);
    ASSERT_TRUE(isp.WriteData8(data, 8));
    for (int read = 0; read < 2; ++read) {
        ASSERT_TRUE(isp.ReadData8(reply, 8));
        // The two reads after the second report do not yet carry the FA status.
        EXPECT_NE(reply[4], 0xFA);
    }
    ASSERT_TRUE(isp.ReadData8(reply, 8));
    // The third read finally gets the acknowledgement, and both reports were taken.
    EXPECT_EQ(reply[4], 0xFA);
    EXPECT_EQ(device.dataReportCount(), 2);
}

TEST_F(SimPolled, AcknowledgementReplacedByAReplyFault)
{
    sim::SimDevice& device = attach(6);
    // Replaces the first data acknowledgement with the bytes FA 00 00 00 00.
    device.addReplyFault({sim::kDataCode, -1, sim::ReplyFaultType::Bytes, {0xFA, 0, 0, 0, 0x00}, 0, 1});
    ASSERT_EQ(isp.CompareISPPassword2(kPassword), RETURN_OK);
    ASSERT_EQ(isp.EnableProgram2(4, 2), RETURN_OK);
    const uint8_t data[8] = {};
    uint8_t reply[8];
    for (int report = 0; report < 2; ++report) {
        ASSERT_TRUE(isp.WriteData8(data, 8));
        ASSERT_TRUE(isp.ReadData8(reply, 8));
        // The first reply shows the fault's bytes; the second is the normal acknowledgement
        // starting 25 with FA in byte 4.
        EXPECT_EQ(reply[0], report == 0 ? 0xFA : 0x25);
        EXPECT_EQ(reply[4], report == 0 ? 0x00 : 0xFA);
    }
}

// ---- 64-byte set ----

class SimWide : public SimFixture {};

TEST_F(SimWide, StatusReportsCarryTheSums)
{
    sim::SimDevice& device = attach(11);
    uint8_t status[64];
    ASSERT_EQ(isp.EnableErase64(0, 0x20), RETURN_OK);  // kind 11 erases with 0x10
    ASSERT_TRUE(isp.ReadData64(status, 64));
    // A wrong erase count leaves a status report whose bytes 4 to 7 are not FA FA FA FA, and
    // nothing is erased.
    EXPECT_NE(std::vector<uint8_t>(status + 4, status + 8), std::vector<uint8_t>(4, 0xFA));
    EXPECT_EQ(device.chipErases(), 0);

    ASSERT_EQ(isp.EnableErase64(0, 0x10), RETURN_OK);
    ASSERT_TRUE(isp.ReadData64(status, 64));
    // Header 04 AA 55 00, accepted status, then sum bytes 00 E0, which is 0xE000 little-endian:
    // 0x2000 words of FFFF over the 0x4000 bytes checked below, kept to 16 bits.
    EXPECT_EQ(std::vector<uint8_t>(status, status + 10),
              (std::vector<uint8_t>{0x04, 0xAA, 0x55, 0x00, 0xFA, 0xFA, 0xFA, 0xFA, 0x00, 0xE0}));

    const std::vector<uint8_t> data = randomImage(128, 6);
    ASSERT_EQ(isp.EnableProgram64(0, 2), RETURN_OK);
    ASSERT_TRUE(isp.WriteData64(data.data(), 64));
    // After the first of two announced reports, the get still returns the Enable Program reply,
    // whose sum bytes are zero.
    ASSERT_TRUE(isp.ReadData64(status, 64));  // not yet: the Enable Program reply
    EXPECT_EQ(status[8] | status[9] << 8, 0);
    ASSERT_TRUE(isp.WriteData64(data.data() + 64, 64));
    ASSERT_TRUE(isp.ReadData64(status, 64));
    const std::vector<uint8_t> flash = device.flash(0, 0x4000);
    // After the last data report, the status carries the real 16-bit word sum of the flash range.
    EXPECT_EQ(status[8] | status[9] << 8, sim::simWordSum16(flash.data(), flash.size()));
    EXPECT_EQ(device.flash(0, 128), data);
}

// ---- user firmware ----

class SimUser : public SimFixture {};

TEST_F(SimUser, OnlyItsOwnBootJumpByteHandsOver)
{
    sim::SimDevice& device = attach(6, DeviceMode::User);
    // The generic boot-jump request uses the other kind's byte; kind 6 stays in user mode and logs
    // a protocol error.
    ASSERT_TRUE(send(kBootJump));
    EXPECT_EQ(device.mode(), DeviceMode::User);
    EXPECT_EQ(device.protocolErrors().size(), 1u);
    ASSERT_TRUE(send(kBootJump6));
    EXPECT_EQ(device.mode(), DeviceMode::Boot);
    // In boot mode the device shows kind 6's ISP product ID.
    EXPECT_EQ(device.productId(), 0x75F0);
    EXPECT_EQ(device.bootJumps(), 1);
    // A second jump reaches the boot code, which leaves it alone.
    ASSERT_TRUE(send(kBootJump6));
    // The jump now reaches the boot code, which neither counts it nor logs an error.
    EXPECT_EQ(device.bootJumps(), 1);
    EXPECT_EQ(device.protocolErrors().size(), 1u);
}

TEST_F(SimUser, UserFirmwareDoesNotSpeakIsp)
{
    sim::SimDevice& device = attach(0, DeviceMode::User);
    uint32_t version = 0;
    // The user firmware ignores the ISP command, so reading the reply fails on its header.
    EXPECT_EQ(isp.GetFirmwareVersion(&version), RETURN_HEADER_FAILED);
    EXPECT_EQ(device.protocolErrors().size(), 1u);
    // An ignored set is not logged as a command.
    EXPECT_TRUE(device.commandCodes().empty());
}

// ---- faults ----

class SimFaults : public SimFixture {};

TEST_F(SimFaults, TransferFailsAtAGivenDataReport)
{
    sim::SimDevice& device = attach(0);
    // Fails the data report with index 2, the third one, once, without the device disappearing.
    device.addTransferFault({sim::Match::DataReport, sim::kAnyCode, 2, 1, false});
    ASSERT_EQ(isp.CompareISPPassword(kPassword), RETURN_OK);
    ASSERT_EQ(isp.EnableProgram(8, 4), RETURN_OK);
    const uint8_t data[8] = {};
    EXPECT_TRUE(isp.WriteData8(data, 8));
    EXPECT_TRUE(isp.WriteData8(data, 8));
    EXPECT_FALSE(isp.WriteData8(data, 8));
    EXPECT_TRUE(isp.WriteData8(data, 8));
    // Four were announced and three were taken; the failed transfer does not use up the count.
    EXPECT_EQ(device.pendingDataReports(), 1);  // the failed one was not taken
    EXPECT_EQ(device.dataReportCount(), 3);
}

TEST_F(SimFaults, ReplyFaultsByCommandAndSubIndex)
{
    sim::SimDevice& device = attach(0);
    // A wrong header on the reply to part 1 of command 0x09, striking once.
    device.addReplyFault({0x09, 1, sim::ReplyFaultType::WrongHeader, {}, 0, 1});
    uint32_t option[2] = {0, 0};
    EXPECT_EQ(isp.GetCodeOption(option), RETURN_HEADER_FAILED);
    // Part 0 was read before the fault and holds the blank option FF bytes.
    EXPECT_EQ(option[0], 0xFFFFFFFFu);  // part 0 answered normally
    // The fault has been used up, so the next read succeeds.
    EXPECT_EQ(isp.GetCodeOption(option), RETURN_OK);

    // Lets the first reply to 0x02 through and refuses the one after it.
    device.addReplyFault({0x02, -1, sim::ReplyFaultType::Refused, {}, 1, 1});
    EXPECT_EQ(isp.CompareISPPassword(kPassword), RETURN_OK);
    EXPECT_EQ(isp.CompareISPPassword(kPassword), RETURN_ACK_FAILED);

    // Forces the sub-index 0 checksum reply's status bytes to FA F0 34 12, which the tool rejects.
    device.addReplyFault({0x06, 0, sim::ReplyFaultType::Bytes, {0x06, 0xAA, 0x55, 0x00, 0xFA, 0xF0, 0x34, 0x12}, 0, 1});
    uint16_t sum = 0;
    EXPECT_EQ(isp.GetCheckSum(0, &sum), RETURN_ACK_FAILED);
}

TEST_F(SimFaults, WrongSums)
{
    sim::SimDevice& device = attach(2);
    // Offsets added to the reported sums: 1 to the blank sum, 0x100 to the verify sum, 2 to the
    // page blank sum.
    device.addSumFault({sim::SumKind::Blank, 1});
    device.addSumFault({sim::SumKind::Verify, 0x100});
    device.addSumFault({sim::SumKind::PageBlank, 2});
    ASSERT_EQ(isp.CompareISPPassword(kPassword), RETURN_OK);
    ASSERT_EQ(isp.EnableErase(0, 0x50), RETURN_OK);
    uint16_t sum = 0;
    ASSERT_EQ(isp.GetCheckSum(0, &sum), RETURN_OK);
    // Kind 2's blank sum plus the fault's 1.
    EXPECT_EQ(sum, 0xA139);
    ASSERT_EQ(isp.EnableProgram(8, 1), RETURN_OK);
    const uint8_t data[8] = {};
    ASSERT_TRUE(isp.WriteData8(data, 8));
    ASSERT_EQ(isp.GetCheckSum(0, &sum), RETURN_OK);
    const std::vector<uint8_t> flash = device.flash(0, 0x5000);
    // The real byte sum plus 0x100, cut to 16 bits just as the device's sum is.
    EXPECT_EQ(sum, static_cast<uint16_t>(sim::simByteSum16(flash.data(), flash.size()) + 0x100));
    ASSERT_EQ(isp.EnableErase(0x3F00, 1), RETURN_OK);
    ASSERT_EQ(isp.GetPageCheckSum(0x3F00, &sum), RETURN_OK);
    // The erased-page sum 0xFE00 plus the fault's 2.
    EXPECT_EQ(sum, 0xFE02);
}

TEST_F(SimFaults, DeviceDisappearsMidRun)
{
    sim::SimDevice& device = attach(0);
    // The command 0x05 transfer fails and the device disappears for good.
    device.addTransferFault({sim::Match::Command, 0x05, 0, 1, true});
    ASSERT_EQ(isp.CompareISPPassword(kPassword), RETURN_OK);
    EXPECT_EQ(isp.EnableProgram(8, 1), RETURN_OUT_FAILED);
    EXPECT_TRUE(device.gone());
    uint32_t version = 0;
    // Every later transfer fails as well.
    EXPECT_EQ(isp.GetFirmwareVersion(&version), RETURN_OUT_FAILED);
    EXPECT_TRUE(backend.enumerate(HidInterfaceClass::Hid).empty());
    // The device is no longer listed, and opening it fails too.
    EXPECT_EQ(KRV_Open_HID(device.vendorId(), device.productId()), E_FAIL);
}

TEST_F(SimFaults, LatencySleepsForReal)
{
    sim::SimDevice& device = attach(0);
    device.setLatency(std::chrono::milliseconds(3));
    const auto start = std::chrono::steady_clock::now();
    uint32_t version = 0;
    ASSERT_EQ(isp.GetFirmwareVersion(&version), RETURN_OK);
    // A command needs a set and a get, each sleeping 3 ms, so at least 6 ms pass.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6));
}

// ---- log ----

TEST_F(SimFaults, LogRecordsDirectionKindCodeAndBytes)
{
    sim::SimDevice& device = attach(12);
    uint16_t sum = 0;
    ASSERT_EQ(isp.GetPageCheckSum(0x3F00, &sum), RETURN_OK);
    const std::vector<sim::LogEntry> log = device.log();
    // One set carrying the command and one get for its reply.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].direction, sim::Direction::Set);
    EXPECT_EQ(log[0].kind, sim::TransferKind::Command);
    EXPECT_EQ(log[0].code, 0x06);
    EXPECT_EQ(log[0].subIndex, 1);
    // A 64-byte frame kind: the logged length includes the report ID, while the payload does not.
    EXPECT_EQ(log[0].length, 65u);
    ASSERT_EQ(log[0].payload.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(log[0].payload.begin(), log[0].payload.begin() + 8),
              (std::vector<uint8_t>{0x06, 0xAA, 0x55, 0x01, 0x00, 0x3F, 0x00, 0x00}));
    EXPECT_EQ(log[1].direction, sim::Direction::Get);
    EXPECT_EQ(log[1].kind, sim::TransferKind::Reply);
    EXPECT_EQ(log[1].code, 0x06);
    // The reply carries the accepted status FA in byte 4.
    EXPECT_EQ(log[1].payload[4], 0xFA);
    EXPECT_EQ(device.commandCodes(), std::vector<int>{0x06});
    EXPECT_NE(device.logText().find("command"), std::string::npos);
}

} // namespace
