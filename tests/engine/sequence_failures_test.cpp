// A failure at each guarded step of each programming sequence: the sequence ends with false at
// once, sends nothing more, and leaves the stage bits where that step put them.
#include "engine_fixture.h"
#include "update_worker.h"

#include <functional>

namespace {

using sim::kDataCode;
using sim::Match;
using sim::ReplyFaultType;
using sim::SumKind;

using Inject = std::function<void(sim::SimDevice&)>;

// One guarded step. inject adds a single fault to the simulated device. stage is the value
// expected in the low two bits of savedUiState. lastCode is checked against the code of the
// device's last log entry. result is what the update procedure must return; it stays false except
// for the return user mode steps of the direct, page and wide lists.
struct Step {
    std::string name;
    Inject inject;
    int stage;     // stage bits left: 2 untouched, 0 erasing, 1 programming
    int lastCode;  // code of the device's last transfer
    bool result = false;
};

// Each helper returns a lambda that captures its arguments by value, so nothing reaches the device
// until the test calls inject on the device from prepare. skip is passed through so that a case
// can hit a later transfer with the same code.
Inject refuse(int code, int skip = 0, int subIndex = -1)
{
    return [=](sim::SimDevice& d) { d.addReplyFault({code, subIndex, ReplyFaultType::Refused, {}, skip, 1}); };
}
Inject wrongHeader(int code, int skip = 0)
{
    return [=](sim::SimDevice& d) { d.addReplyFault({code, -1, ReplyFaultType::WrongHeader, {}, skip, 1}); };
}
Inject failTransfer(Match match, int code, int skip = 0)
{
    return [=](sim::SimDevice& d) { d.addTransferFault({match, code, skip, 1, false}); };
}
Inject wrongSum(SumKind kind)
{
    return [=](sim::SimDevice& d) { d.addSumFault({kind, 1}); };
}

// Steps of the direct 8-bit family. xtal: the option is read for the crystal check first (two
// 0x09 parts before the code-option update's); encryption: Set Encryption Algorithm before the
// erase; option: the code-option update after the program step.
std::vector<Step> directSteps(bool xtal, bool encryption, bool option)
{
    std::vector<Step> steps;
    // With the crystal check, two 0x09 transfers come ahead of the code-option update. The
    // update's option read therefore skips 2, and its read back skips before + 2, passing the
    // update's own read and write.
    const int before = xtal ? 2 : 0;
    steps.push_back({"password", refuse(0x02), 2, 0x02});
    if (xtal)
        steps.push_back({"xtal read", wrongHeader(0x09), 2, 0x09});
    if (encryption)
        steps.push_back({"encryption", refuse(0x03), 2, 0x03});
    // A failed Enable Erase send already leaves stage 0, so the erase stage bits must be set
    // before that command goes out.
    steps.push_back({"enable erase", failTransfer(Match::Command, 0x04), 0, 0x04});
    steps.push_back({"erase result", refuse(0x04), 0, 0x04});
    steps.push_back({"blank read", refuse(0x06), 0, 0x06});
    steps.push_back({"blank sum", wrongSum(SumKind::Blank), 0, 0x06});
    // A refused Enable Program leaves stage 1, so the programming stage starts before this
    // command.
    steps.push_back({"enable program", refuse(0x05), 1, 0x05});
    // Skipping 10 makes the eleventh data report fail. For this step name the test also expects
    // dataReportCount to be 10.
    steps.push_back({"data report", failTransfer(Match::DataReport, sim::kAnyCode, 10), 1, kDataCode});
    if (option) {
        steps.push_back({"option read", wrongHeader(0x09, before), 1, 0x09});
        steps.push_back({"option write", refuse(0x08), 1, 0x08});
        steps.push_back({"option read back", wrongHeader(0x09, before + 2), 1, 0x09});
    }
    // Skipping one 0x06 reply passes over the blank check's read and targets the verify's.
    steps.push_back({"verify read", refuse(0x06, 1), 1, 0x06});
    steps.push_back({"verify sum", wrongSum(SumKind::Verify), 1, 0x06});
    // A failed return to user mode still expects true. The test then checks that the device stayed
    // in boot mode and counted no user return.
    steps.push_back({"return user mode", failTransfer(Match::Command, 0x07), 1, 0x07, true});
    return steps;
}

// Reuses the no-option direct list, then appends the option-page steps; all of them leave stage 1.
std::vector<Step> pageSteps(bool wide)
{
    std::vector<Step> steps = directSteps(false, false, false);
    steps.pop_back();  // return to user mode comes after the page
    steps.push_back({"option read", wrongHeader(0x09), 1, 0x09});
    // Skip 1 passes the main Enable Erase and fails the page's own erase command.
    steps.push_back({"page erase", failTransfer(Match::Command, 0x04, 1), 1, 0x04});
    steps.push_back({"page blank read", refuse(0x06, 0, 1), 1, 0x06});
    steps.push_back({"page blank sum", wrongSum(SumKind::PageBlank), 1, 0x06});
    steps.push_back({"page enable program", refuse(0x05, 1), 1, 0x05});
    // The non-wide page sends Enable Program twice, so skips 1 and 2 reach its first and second
    // 0x05 after the main program's.
    if (!wide)
        steps.push_back({"page enable program 2", refuse(0x05, 2), 1, 0x05});
    steps.push_back({"page check read", refuse(0x06, 1, 1), 1, 0x06});
    steps.push_back({"page check sum", wrongSum(SumKind::PageVerify), 1, 0x06});
    steps.push_back({"return user mode", failTransfer(Match::Command, 0x07), 1, 0x07, true});
    return steps;
}

// Mirrors the direct steps with this chip's own codes and adds a fault on the read that
// acknowledges the eleventh data report.
std::vector<Step> polledSteps()
{
    return {
        {"password", refuse(0x22), 2, 0x22},
        {"xtal read", wrongHeader(0x29), 2, 0x29},
        {"encryption", refuse(0x23), 2, 0x23},
        {"enable erase", failTransfer(Match::Command, 0x24), 0, 0x24},
        {"erase result", refuse(0x24), 0, 0x24},
        {"blank read", refuse(0x26), 0, 0x26},
        {"blank sum", wrongSum(SumKind::Blank), 0, 0x26},
        {"enable program", refuse(0x25), 1, 0x25},
        {"data report", failTransfer(Match::DataReport, sim::kAnyCode, 10), 1, kDataCode},
        {"acknowledgement", [](sim::SimDevice& d) { d.addAckFault({10, 3}); }, 1, kDataCode},
        {"option read", wrongHeader(0x29, 2), 1, 0x29},
        {"option write", refuse(0x28), 1, 0x28},
        {"option read back", wrongHeader(0x29, 4), 1, 0x29},
        {"verify read", refuse(0x26, 1), 1, 0x26},
        {"verify sum", wrongSum(SumKind::Verify), 1, 0x26},
        // The polled chip's return to user mode decides the result.
        {"return user mode", failTransfer(Match::Command, 0x27), 1, 0x27},
    };
}

// Most steps here fail at the transfer itself. Command matches hit sends and Reply matches hit the
// status reads, and the security setting comes after verify.
std::vector<Step> wideSteps()
{
    return {
        {"password", failTransfer(Match::Command, 0x02), 2, 0x02},
        {"enable erase", failTransfer(Match::Command, 0x04), 0, 0x04},
        {"blank status read", failTransfer(Match::Reply, 0x04), 0, 0x04},
        {"blank sum", wrongSum(SumKind::Blank), 0, 0x04},
        {"enable program", refuse(0x05), 1, 0x05},
        {"data report", failTransfer(Match::DataReport, sim::kAnyCode, 10), 1, kDataCode},
        {"verify status read", failTransfer(Match::Reply, 0x05, 1), 1, 0x05},
        {"verify sum", wrongSum(SumKind::Verify), 1, 0x05},
        {"security setting", failTransfer(Match::Command, 0x03), 1, 0x03},
        {"return user mode", failTransfer(Match::Command, 0x07), 1, 0x07, true},
    };
}

// kind and variant go to both prepare and UpdateProcedureForKind, so the same Step list can be run
// against several chips.
struct FailCase {
    int kind;
    int variant;
    Step step;
};

// ctest lists a case by its chip and step, not by its bytes.
void PrintTo(const FailCase& c, std::ostream* os)
{
    *os << "kind " << c.kind << " variant " << c.variant << ", " << c.step.name;
}

// Flattens every sequence's steps into one case per chip and step; kinds 0 and 2, for example,
// each get the full direct list.
std::vector<FailCase> allCases()
{
    std::vector<FailCase> cases;
    // add appends to cases by reference and copies each Step, inject lambda included.
    auto add = [&](int kind, int variant, const std::vector<Step>& steps) {
        for (const Step& s : steps)
            cases.push_back({kind, variant, s});
    };
    add(0, 0, directSteps(true, true, true));     // IspUpdateXtalCheckW
    add(2, 0, directSteps(true, true, true));     // IspUpdateXtalCheck
    add(1, 0, directSteps(false, true, true));    // IspUpdateMergeOptionEnc0
    add(4, 0, directSteps(false, false, true));   // IspUpdateMergeOption
    add(8, 0, directSteps(false, false, false));  // IspUpdateNoOption
    add(8, 1, pageSteps(false));                  // IspUpdateOptionPage
    add(12, 0, pageSteps(true));                  // IspUpdateOptionPage64
    add(6, 0, polledSteps());                     // IspUpdatePolled
    add(9, 0, wideSteps());                       // IspUpdate32
    return cases;
}

class SequenceFailure : public EngineFixture, public ::testing::WithParamInterface<FailCase> {};

// Prepares the chip, injects the one fault, runs the procedure, then checks where the sequence
// stopped.
TEST_P(SequenceFailure, StopsAtTheFailedStep)
{
    const FailCase& c = GetParam();
    sim::SimDevice& device = prepare(c.kind, c.variant);
    c.step.inject(device);

    EXPECT_EQ(UpdateProcedureForKind(c.kind)(&job), c.step.result) << describe(device);

    const std::vector<sim::LogEntry> log = device.log();
    // The assertion ends the test before log.back() could be called on an empty log.
    ASSERT_FALSE(log.empty());
    const sim::LogEntry& last = log.back();
    if (c.step.lastCode == kDataCode)  // a data report, or the read acknowledging one
        EXPECT_TRUE(last.kind == sim::TransferKind::Data || last.code == kDataCode) << describe(device);
    else
        EXPECT_EQ(last.code, c.step.lastCode) << describe(device);
    // Only the low two bits carry the stage; 2 means the erase stage was never entered.
    EXPECT_EQ(savedUiState & 0x03, c.step.stage);
    EXPECT_EQ(device.mode(), sim::DeviceMode::Boot);  // no return to user mode was taken
    EXPECT_EQ(device.userReturns(), 0);
    EXPECT_TRUE(window.boxes().empty());
    // Before the erase stage, not even a progress position may be recorded.
    if (c.step.stage == 2) {
        EXPECT_TRUE(window.positions().empty());
    }
    if (c.step.name == "data report") {
        EXPECT_EQ(device.dataReportCount(), 10);
    }
}

// Builds names from kind, variant and step, with spaces replaced by underscores; kind 8, variant
// 1, "page blank read" becomes kind8v1_page_blank_read.
INSTANTIATE_TEST_SUITE_P(EveryStep, SequenceFailure, ::testing::ValuesIn(allCases()),
                         [](const auto& info) {
                             std::string name = "kind" + std::to_string(info.param.kind) + "v"
                                 + std::to_string(info.param.variant) + "_" + info.param.step.name;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

} // namespace
