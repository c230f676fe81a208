// The rules inside the sequences: crystal question, security bits and merge, acknowledgements,
// code-security words, page tails, a device that disappears.
#include "engine_fixture.h"
#include "option_page.h"
#include "programming_sequences.h"
#include "update_procedures.h"
#include "update_worker.h"

#include <algorithm>
#include <cstdio>

namespace {

using sim::kDataCode;
using sim::Match;
using sim::ReplyFaultType;

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> list)
{
    return std::vector<uint8_t>(list);
}

std::vector<int> commandsWithoutPolls(const sim::SimDevice& device)
{
    std::vector<int> codes = device.commandCodes();
    std::erase(codes, 0x2A);
    return codes;
}

std::string hexByte(uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(value));
    return text;
}

// ---- crystal setting ----

struct XtalCase {
    int kind;
    uint8_t deviceByte6;
    int answer;  // 0: no question expected
    bool result;
};

// ctest lists a case by what it tries, not by its bytes.
void PrintTo(const XtalCase& c, std::ostream* os)
{
    *os << "kind " << c.kind << ", option byte 6 " << hexByte(c.deviceByte6) << ", answer "
        << (c.answer == IDYES ? "Yes" : c.answer == IDNO ? "No" : "none");
}

class CrystalQuestion : public EngineFixture, public ::testing::WithParamInterface<XtalCase> {};

// Kind 0 (crystal mask 0x30) and the polled kind 6 (mask 0xE0) ask when the oscillator bits differ.
TEST_P(CrystalQuestion, AsksOnlyWhenTheBitsDiffer)
{
    const XtalCase& c = GetParam();
    sim::SimDevice& device = prepare(c.kind);
    device.setCodeOption(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, c.deviceByte6, 0xFF}));
    if (c.answer)
        window.answer(c.answer);

    EXPECT_EQ(UpdateProcedureForKind(c.kind)(&job), c.result) << describe(device);
    EXPECT_EQ(window.unscriptedBoxes, 0);
    const auto boxes = window.boxes();
    ASSERT_EQ(boxes.size(), c.answer ? 1u : 0u);
    if (c.answer) {
        EXPECT_EQ(boxes[0].text, "X'tal setting in code option does not match!! Do you want to continue?");
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_EQ(boxes[0].style, MB_YESNO);
        EXPECT_EQ(boxes[0].watched, UIS_INITIAL);  // asked before the erase
    }
    if (!c.result) {
        // No: nothing is sent after the option read; stage bits and bar untouched.
        EXPECT_EQ(commandsWithoutPolls(device).back(), c.kind == 6 ? 0x29 : 0x09);
        EXPECT_EQ(device.chipErases(), 0);
        EXPECT_TRUE(window.positions().empty());
        EXPECT_EQ(savedUiState, UIS_INITIAL);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CrystalQuestion,
                         ::testing::Values(XtalCase{0, 0x35, 0, true},  // 0x35 & 0x30 == 0xF7 & 0x30
                                           XtalCase{0, 0x05, IDYES, true}, XtalCase{0, 0x05, IDNO, false},
                                           XtalCase{6, 0xE2, 0, true}, XtalCase{6, 0x62, IDYES, true},
                                           XtalCase{6, 0x62, IDNO, false}));

// ---- security bits and merge ----

struct SecurityCase {
    int kind, variant;
    uint8_t byte6;
    bool written;
};

void PrintTo(const SecurityCase& c, std::ostream* os)
{
    *os << "kind " << c.kind << " variant " << c.variant << ", option byte 6 " << hexByte(c.byte6);
}

class SecurityBits : public EngineFixture, public ::testing::WithParamInterface<SecurityCase> {};

// Kind 3 has mask 0x42: every bit of the mask must be set in option byte 6. Kind 1 variant 1
// (mask 0x02) merges the device's option bytes 0 and 1 into the image before writing.
TEST_P(SecurityBits, DecideTheOptionWrite)
{
    const SecurityCase& c = GetParam();
    sim::SimDevice& device = prepare(c.kind, c.variant);
    const std::vector<uint8_t> deviceOption = bytes({0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, c.byte6, 0x18});
    device.setCodeOption(deviceOption);
    // The image keeps the device's oscillator bits, so no question is asked.
    const uint32_t at = 2 * g_ChipInfo[g_DeviceKind[c.kind].ChipInfoBase + c.variant].OptionWord;
    image()[at + 6] = static_cast<uint8_t>((kImageOption[6] & ~0x30) | (c.byte6 & 0x30));
    const std::vector<uint8_t> imageOption = imageBytes(at, 8);

    EXPECT_TRUE(UpdateProcedureForKind(c.kind)(&job)) << describe(device);
    const std::vector<int> codes = device.commandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x08), c.written ? 2 : 0);
    std::vector<uint8_t> expected = c.written ? imageOption : deviceOption;
    if (c.written && c.kind == 1) {
        expected[0] = 0xA1;
        expected[1] = 0xB2;
    }
    EXPECT_EQ(device.codeOption(), expected);
    EXPECT_EQ(imageBytes(at, 8), c.written ? expected : imageOption);
}

INSTANTIATE_TEST_SUITE_P(Table, SecurityBits,
                         ::testing::Values(SecurityCase{3, 0, 0x42, true}, SecurityCase{3, 0, 0x46, true},
                                           SecurityCase{3, 0, 0xFF, true}, SecurityCase{3, 0, 0x40, false},
                                           SecurityCase{3, 0, 0x02, false}, SecurityCase{3, 0, 0x00, false},
                                           SecurityCase{1, 1, 0x02, true}, SecurityCase{1, 1, 0xFD, false}));

class SequenceDetail : public EngineFixture {};

// A read-back that differs from the image's option does not fail the device.
TEST_F(SequenceDetail, OptionReadBackMismatchStillSucceeds)
{
    sim::SimDevice& device = prepare(4);
    // The third option part read (the read-back's part 0) answers other bytes under the right header.
    device.addReplyFault({0x09, 0, ReplyFaultType::Bytes, bytes({0x09, 0xAA, 0x55, 0x00, 1, 2, 3, 4}), 1, 1});
    EXPECT_TRUE(UpdateProcedureForKind(4)(&job)) << describe(device);
    EXPECT_EQ(device.userReturns(), 1);
}

// ---- polled acknowledgements ----

struct AckCase {
    const char* name;
    std::function<void(sim::SimDevice&)> inject;
    bool result;
    int reportsTaken;  // data reports the device took
    int ackReads;      // reads of acknowledgements
};

void PrintTo(const AckCase& c, std::ostream* os)
{
    *os << c.name;
}

class PolledAcknowledgement : public EngineFixture, public ::testing::WithParamInterface<AckCase> {};

TEST_P(PolledAcknowledgement, UpToThreeReads)
{
    const AckCase& c = GetParam();
    sim::SimDevice& device = prepare(6);
    const int n = g_ChipInfo[8].PacketCount;
    c.inject(device);

    EXPECT_EQ(UpdateProcedureForKind(6)(&job), c.result) << describe(device);
    EXPECT_EQ(device.dataReportCount(), c.reportsTaken == -1 ? n : c.reportsTaken);
    int reads = 0;
    for (const sim::LogEntry& e : device.log())
        reads += e.direction == sim::Direction::Get && e.code == kDataCode;
    EXPECT_EQ(reads, c.ackReads < 0 ? n - c.ackReads - 1 : c.ackReads);
}

// ackReads below 0: every report read once, plus -ackReads - 1 further reads.
INSTANTIATE_TEST_SUITE_P(
    Table, PolledAcknowledgement,
    ::testing::Values(
        AckCase{"first read acknowledges", [](sim::SimDevice&) {}, true, -1, -1},
        AckCase{"third read acknowledges", [](sim::SimDevice& d) { d.addAckFault({5, 2}); }, true, -1, -3},
        AckCase{"three reads without it", [](sim::SimDevice& d) { d.addAckFault({5, 3}); }, false, 6, 8},
        AckCase{"FA in byte 0 only",
                [](sim::SimDevice& d) {
                    d.addReplyFault({kDataCode, -1, ReplyFaultType::Bytes,
                                     bytes({0xFA, 0xFA, 0xFA, 0xFA, 0xF0, 0xFA, 0xFA, 0xFA}), 5, 1});
                },
                false, 6, 8},
        AckCase{"failed read, then two without it",
                [](sim::SimDevice& d) {
                    d.addTransferFault({Match::Reply, kDataCode, 5, 1, false});
                    d.addAckFault({5, 2});
                },
                false, 6, 8},
        AckCase{"two failed reads, then acknowledged",
                [](sim::SimDevice& d) { d.addTransferFault({Match::Reply, kDataCode, 5, 2, false}); }, true, -1,
                -3}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        std::erase(name, ',');
        return name;
    });

// ---- 32-bit code security ----

TEST_F(SequenceDetail, CodeSecurityWords)
{
    struct Case {
        int level;
        uint8_t low, high;
    };
    const Case cases[] = {{0, 0xFF, 0xFF}, {1, 0x5A, 0x5A}, {2, 0xA5, 0xA5}, {3, 0xAA, 0x55}, {7, 0xAA, 0x55}};
    sim::SimDevice& device = prepare(11);
    device.configure([](sim::SimDeviceConfig& config) {
        config.firmwareVersion1 = 0x01000120;
        config.firmwareVersion2 = 0x5AFF1234;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        job.SecurityLevel = c.level;
        EXPECT_TRUE(IspProcedure_KV32(&job)) << describe(device);
        EXPECT_EQ(device.wideSecurityParameter(), (std::array<uint8_t, 4>{0x34, 0x12, c.low, c.high}));
        EXPECT_EQ(g_dwDeviceFwVersion[1], 0x1234u | uint32_t(c.low) << 16 | uint32_t(c.high) << 24);
    }
}

// ---- code-option pages ----

// Kind 8 variant 1: the template's tail is rebuilt from the device's 16 option bytes and the
// image's 8; the tail's last 8 bytes go first, the rest of the page after them.
TEST_F(SequenceDetail, TemplatePageTail)
{
    sim::SimDevice& device = prepare(8, 1);
    const std::vector<uint8_t> device16 = bytes({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,
                                                 0xAA, 0xAC, 0xAD, 0x62, 0xAF});
    device.setCodeOption(device16);
    const std::array<uint8_t, 8> imageOption = {0x11, 0x22, 0x33, 0x46, 0x55, 0x66, 0x8D, 0x88};
    std::copy(imageOption.begin(), imageOption.end(), image() + 0x1FF8);
    const std::vector<uint8_t> loaded = imageBytes(0, KV8_IMAGE_SIZE);
    const std::array<uint8_t, 512> fixture = fixtureOptionPage();

    ASSERT_TRUE(UpdateProcedureForKind(8)(&job)) << describe(device);

    std::vector<uint8_t> page(fixture.begin(), fixture.end());
    const std::vector<uint8_t> tail = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                       0x11, 0x22, 0xAA, 0x46, 0x55, 0x66, 0x7D, 0x88};
    std::copy(tail.begin(), tail.end(), page.begin() + 0x1F0);
    EXPECT_EQ(std::vector<uint8_t>(g_byOptionPage, g_byOptionPage + 512), page);
    EXPECT_EQ(device.flash(0x1E00, 512), page);
    EXPECT_EQ(imageBytes(0, KV8_IMAGE_SIZE), loaded);  // the image is not changed

    // Page reports in order: tail bytes 0x1F8-0x1FF first, then bytes 0 to 0x1F7.
    std::vector<std::vector<uint8_t>> reports;
    for (const sim::LogEntry& e : device.log())
        if (e.direction == sim::Direction::Set && e.kind == sim::TransferKind::Data)
            reports.emplace_back(e.payload.begin(), e.payload.begin() + 8);
    const int n = g_ChipInfo[11].PacketCount;
    ASSERT_EQ(reports.size(), size_t(n + 64));
    EXPECT_EQ(reports[n], std::vector<uint8_t>(page.begin() + 0x1F8, page.end()));
    EXPECT_EQ(reports[n + 1], std::vector<uint8_t>(page.begin(), page.begin() + 8));
    EXPECT_EQ(reports[n + 63], std::vector<uint8_t>(page.begin() + 0x1F0, page.begin() + 0x1F8));
}

// Kind 12: the tail is rebuilt inside the image; bytes 0x7FFE and 0x7FFF stay as loaded.
TEST_F(SequenceDetail, ImagePageTail)
{
    sim::SimDevice& device = prepare(12);
    const std::vector<uint8_t> device16 = bytes({0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
                                                 0x81, 0xBC, 0xBD, 0x02, 0xBF});
    device.setCodeOption(device16);
    image()[0x7FFB] = 0x5C;
    std::vector<uint8_t> expected = imageBytes(0x7E00, 512);

    ASSERT_TRUE(UpdateProcedureForKind(12)(&job)) << describe(device);

    std::copy(device16.begin(), device16.begin() + 11, expected.begin() + 0x1F0);
    expected[0x1FB] = 0x5D;  // bits 2-7 from the image, 0-1 from the device
    expected[0x1FC] = 0xBC;
    expected[0x1FD] = 0xBD;
    EXPECT_EQ(imageBytes(0x7E00, 512), expected);
    EXPECT_EQ(device.flash(0x7E00, 512), expected);

    // A second device of the same run is merged afresh, whatever the first left in the image.
    device.setCodeOption(std::vector<uint8_t>(16, 0x02));
    ASSERT_TRUE(UpdateProcedureForKind(12)(&job)) << describe(device);
    std::fill(expected.begin() + 0x1F0, expected.begin() + 0x1FB, 0x02);
    expected[0x1FB] = 0x5E;
    expected[0x1FC] = expected[0x1FD] = 0x02;
    EXPECT_EQ(imageBytes(0x7E00, 512), expected);
}

// Security bits clear in L[14]: the page is neither erased nor written, and the device succeeds.
TEST_F(SequenceDetail, ProtectedPageIsKept)
{
    for (int kind : {8, 12}) {
        SCOPED_TRACE(kind);
        window.clear();
        sim::SimDevice& device = addDevice(kind, kind == 8 ? 1 : 0);
        openDevices(kind);
        loadImage(kind, kind == 8 ? 1 : 0);
        fillJob(kind);
        std::vector<uint8_t> option(16, 0xFF);
        option[14] = 0xFD;
        device.setCodeOption(option);
        const std::vector<uint8_t> pageBefore = device.flash(kind == 8 ? 0x1E00 : 0x7E00, 512);

        EXPECT_TRUE(UpdateProcedureForKind(kind)(&job)) << describe(device);
        const std::vector<int> codes = device.commandCodes();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x04), 1);  // the chip erase only
        EXPECT_EQ(device.flash(kind == 8 ? 0x1E00 : 0x7E00, 512), pageBefore);
        EXPECT_EQ(window.positions().back(), 100);
        EXPECT_EQ(device.userReturns(), 1);
    }
}

// A failed tail report ends the page write; the page checksum then decides.
TEST_F(SequenceDetail, FailedTailReport)
{
    sim::SimDevice& device = prepare(8, 1);
    const int n = g_ChipInfo[11].PacketCount;
    device.addTransferFault({Match::DataReport, sim::kAnyCode, n, 1, false});

    EXPECT_FALSE(UpdateProcedureForKind(8)(&job)) << describe(device);
    // After the failed tail report: no second Enable Program and no other page report, only
    // the page checksum (which the device, still waiting for data, does not answer).
    const std::vector<int> codes = device.commandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x05), 2);
    std::vector<sim::LogEntry> sets;
    for (const sim::LogEntry& e : device.log())
        if (e.direction == sim::Direction::Set)
            sets.push_back(e);
    ASSERT_GE(sets.size(), 2u);
    EXPECT_FALSE(sets[sets.size() - 2].ok);
    EXPECT_EQ(std::vector<uint8_t>(sets.back().payload.begin(), sets.back().payload.begin() + 4),
              bytes({0x06, 0xAA, 0x55, 0x01}));
    EXPECT_LT(window.positions().back(), 100);
    EXPECT_EQ(device.userReturns(), 0);
}

// A build without the page data refuses the paged chip before sending it anything.
TEST_F(SequenceDetail, NoPageInTheBuild)
{
    InstallOptionPage(nullptr);
    sim::SimDevice& device = prepare(8, 1);
    EXPECT_FALSE(UpdateProcedureForKind(8)(&job));
    EXPECT_EQ(device.commandCodes(), (std::vector<int>{0x01}));  // the version read only
    const auto boxes = window.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].style, MB_OK);
    EXPECT_TRUE(boxes[0].text.contains("code-option page data"));
    EXPECT_TRUE(window.positions().empty());
    // Variant 0 of the same chip needs no page.
    sim::SimDevice& plain = addDevice(8, 0);
    openDevices(8);
    loadImage(8, 0);
    EXPECT_TRUE(UpdateProcedureForKind(8)(&job)) << describe(plain);
}

// ---- a device that disappears ----

TEST_F(SequenceDetail, DeviceDisappearsWhileProgramming)
{
    for (int kind : {0, 6, 9, 12}) {
        SCOPED_TRACE(kind);
        window.clear();
        sim::SimDevice& device = addDevice(kind);
        openDevices(kind);
        loadImage(kind);
        fillJob(kind);
        device.addTransferFault({Match::DataReport, sim::kAnyCode, 100, 1, true});

        EXPECT_FALSE(UpdateProcedureForKind(kind)(&job));
        EXPECT_TRUE(device.gone());
        EXPECT_EQ(device.dataReportCount(), 100);
        const std::vector<sim::LogEntry> log = device.log();
        EXPECT_EQ(log.back().kind, sim::TransferKind::Data);  // nothing was tried after it
        EXPECT_EQ(savedUiState & 0x03, 1);
        EXPECT_TRUE(window.boxes().empty());
    }
}

} // namespace
