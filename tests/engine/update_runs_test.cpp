// One successful update of every chip kind and variant, through its update procedure.
#include "engine_fixture.h"
#include "option_page.h"
#include "update_worker.h"

#include <algorithm>
#include <map>
#include <string>

namespace {

enum class Seq { XtalCheck, Merge, MergeEnc0, NoOption, OptionPage, OptionPage64, Polled, Wide };

struct RunCase {
    int kind;
    int variant;
    Seq sequence;
};

std::ostream& operator<<(std::ostream& os, const RunCase& c)
{
    return os << "kind " << c.kind << " variant " << c.variant;
}

const RunCase kRunCases[] = {
    {0, 0, Seq::XtalCheck},   {0, 1, Seq::XtalCheck}, {1, 0, Seq::MergeEnc0},    {1, 1, Seq::Merge},
    {2, 0, Seq::XtalCheck},   {3, 0, Seq::XtalCheck}, {4, 0, Seq::Merge},        {5, 0, Seq::XtalCheck},
    {6, 0, Seq::Polled},      {7, 0, Seq::Merge},     {8, 0, Seq::NoOption},     {8, 1, Seq::OptionPage},
    {9, 0, Seq::Wide},        {10, 0, Seq::Wide},     {11, 0, Seq::Wide},        {12, 0, Seq::OptionPage64},
};

// The waits a whole update makes, command by command.
Waits expectedWaits(const RunCase& c)
{
    const ChipInfo& info = g_ChipInfo[g_DeviceKind[c.kind].ChipInfoBase + c.variant];
    const DelayClass& d = g_DelayClass[g_KindDelayClass[c.kind]];
    const uint32_t e = d.EraseStepMs, p = d.PacketMs, g = d.ProgressMs;
    const int n = info.PacketCount;
    Waits w;
    switch (c.sequence) {
    case Seq::Polled:
        w.add({10}).add({5, 10}).add({5, 10});      // boot jump, Enter ISP Mode, version
        w.add({5, 10}).add({5, 10, 5, 10}).add({5, 10});  // password, option, encryption
        w.repeat(100, {e}).add({10});                // erase, its polled result
        w.add({80, 10}).add({5, 10}).repeat(n, {g});  // blank check, program
        w.add({5, 10, 5, 10}).add({5, 10, 50, 10}).add({5, 10, 5, 10});  // code option
        w.add({80, 10});                             // verify
        return w;
    case Seq::Wide:
        w.add({10}).add({10}).add({10, 10}).add({10});  // boot jump, version, password, erase
        w.repeat(100 * info.EraseRepeat, {e});
        w.add({10}).repeat(n, {p, g});                // program
        w.add({10, 10});                              // security setting
        return w;
    default:
        break;
    }
    w.add({10, 5, 5});  // boot jump, version, password
    if (c.sequence == Seq::XtalCheck || c.sequence == Seq::MergeEnc0)
        w.add({5});  // encryption setting
    w.repeat(100, {e}).add({150});  // erase, blank check
    w.add({5});
    if (c.sequence == Seq::OptionPage64)
        w.repeat(n, {p, g, g});
    else
        w.repeat(n, {p, g});
    switch (c.sequence) {
    case Seq::XtalCheck:
    case Seq::Merge:
    case Seq::MergeEnc0:
        w.add({50, 150});  // Set Code Option part 1, verify
        break;
    case Seq::NoOption:
        w.add({150});
        break;
    case Seq::OptionPage:
        w.add({150}).repeat(10, {e}).add({150});  // verify, page erase, page blank test
        w.add({5}).add({p, g}).add({5}).repeat(63, {p, g}).add({150});
        break;
    case Seq::OptionPage64:
        w.add({150}).repeat(10, {e}).add({150});
        w.add({5}).repeat(8, {p, g}).add({150});
        break;
    default:
        break;
    }
    return w;
}

std::string wait(uint32_t ms)
{
    return "wait " + std::to_string(ms);
}

std::string pos(int p)
{
    return "pos " + std::to_string(p);
}

// The first two erase steps: the position, then its waits, then the next position.
void expectEraseSteps(const sim::Trace& trace, const RunCase& c, const ChipInfo& info, uint32_t e)
{
    const bool wide = c.sequence == Seq::Wide;
    std::vector<std::string> expected;
    if (wide)
        expected.push_back(wait(10));  // Enable Erase waits before its send
    expected.push_back(c.sequence == Seq::Polled ? "send 24" : "send 04");
    for (int step = 1; step <= 2; ++step) {
        expected.push_back(pos(step));
        for (int r = 0; r < (wide ? info.EraseRepeat : 1); ++r)
            expected.push_back(wait(e));
    }
    expected.push_back(pos(3));
    size_t at = sim::find(trace, expected[wide ? 1 : 0]);
    ASSERT_LT(at, trace.size()) << sim::describe(trace);
    at -= wide ? 1 : 0;
    EXPECT_EQ(sim::textsFrom(trace, at, expected.size()), expected) << sim::describe(trace, at);
}

// The first two data reports: report, PacketDelay, position, ProgressDelay; the polled chip has no
// PacketDelay and reads the acknowledgement after the ProgressDelay.
void expectFirstReports(const sim::Trace& trace, const RunCase& c, int n, uint32_t p, uint32_t g)
{
    const int scale = (c.sequence == Seq::OptionPage || c.sequence == Seq::OptionPage64) ? 95 : 100;
    std::vector<std::string> expected;
    for (int i = 0; i < 2; ++i) {
        expected.push_back("data");
        if (c.sequence != Seq::Polled)
            expected.push_back(wait(p));
        expected.push_back(pos(scale * i / n + 1));
        expected.push_back(wait(g));
        if (c.sequence == Seq::OptionPage64)
            expected.push_back(wait(g));
        if (c.sequence == Seq::Polled)
            expected.push_back("read data");
    }
    expected.push_back("data");
    const size_t at = sim::find(trace, "data");
    ASSERT_LT(at, trace.size()) << sim::describe(trace);
    EXPECT_EQ(sim::textsFrom(trace, at, expected.size()), expected) << sim::describe(trace, at);
}

// Every command that reads a reply makes its waits between its send and the read (the polled
// set: between its send and the poll, and the poll's before its read); the 64-byte commands that
// only send make theirs before the send.
void expectCommandWaits(const sim::Trace& trace, const RunCase& c)
{
    using Waits = std::vector<std::string>;
    std::map<std::string, Waits> between;  // send -> waits up to the read (or the poll)
    std::map<std::string, Waits> before;   // send -> waits right before it
    switch (c.sequence) {
    case Seq::Polled:
        between = {{"send 20", {wait(5)}},  {"send 21", {wait(5)}},   {"send 22", {wait(5)}},
                   {"send 23", {wait(5)}},  {"send 25", {wait(5)}},   {"send 26", {wait(80)}},
                   {"send 28", {wait(5)}},  {"send 28.1", {wait(50)}}, {"send 29", {wait(5)}},
                   {"send 29.1", {wait(5)}}, {"send 2A", {wait(10)}}};
        break;
    case Seq::Wide:
        between = {{"send 01", {wait(10)}}, {"send 05", {wait(10)}}};
        before = {{"send 02", {wait(10), wait(10)}}, {"send 03", {wait(10), wait(10)}}, {"send 04", {wait(10)}}};
        break;
    default:
        between = {{"send 01", {wait(5)}},   {"send 02", {wait(5)}},    {"send 03", {wait(5)}},
                   {"send 05", {wait(5)}},   {"send 06", {wait(150)}},  {"send 06.1", {wait(150)}},
                   {"send 08", {}},          {"send 08.1", {wait(50)}}, {"send 09", {}},
                   {"send 09.1", {}},        {"send 09.2", {}},         {"send 09.3", {}}};
        break;
    }
    auto isWait = [](const sim::TraceEntry& e) { return e.text.rfind("wait ", 0) == 0; };
    int checked = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (auto b = between.find(trace[i].text); b != between.end()) {
            size_t j = i + 1;
            Waits waits;
            while (j < trace.size() && isWait(trace[j]))
                waits.push_back(trace[j++].text);
            const bool polledCommand = c.sequence == Seq::Polled && trace[i].text != "send 2A";
            const std::string next = j < trace.size() ? trace[j].text : "(end)";
            EXPECT_TRUE(polledCommand ? next == "send 2A" : next.rfind("read", 0) == 0)
                << trace[i].text << " is followed by " << next << "\n" << sim::describe(trace, i);
            EXPECT_EQ(waits, b->second) << sim::describe(trace, i);
            ++checked;
        }
        if (auto b = before.find(trace[i].text); b != before.end()) {
            size_t j = i;
            Waits waits;
            while (j > 0 && isWait(trace[j - 1]))
                waits.insert(waits.begin(), trace[--j].text);
            EXPECT_EQ(waits, b->second) << sim::describe(trace, i);
            ++checked;
        }
    }
    EXPECT_GE(checked, 5);
}

class UpdateRun : public EngineFixture, public ::testing::WithParamInterface<RunCase> {};

TEST_P(UpdateRun, UpdatesTheDevice)
{
    const RunCase c = GetParam();
    sim::SimDevice& device = prepare(c.kind, c.variant);
    const ChipInfo& info = g_ChipInfo[g_DeviceKind[c.kind].ChipInfoBase + c.variant];
    const int n = info.PacketCount;
    const std::vector<uint8_t> loaded = imageBytes(0, ImageBufferSize(image()));

    ASSERT_TRUE(UpdateProcedureForKind(c.kind)(&job)) << describe(device);

    EXPECT_TRUE(device.protocolErrors().empty()) << describe(device);
    EXPECT_EQ(device.mode(), sim::DeviceMode::User);
    EXPECT_EQ(device.bootJumps(), 1);
    EXPECT_EQ(g_DeviceKind[c.kind].ChipInfo, &info);
    EXPECT_EQ(g_DeviceKind[c.kind].ChipInfoIndex, g_DeviceKind[c.kind].ChipInfoBase + c.variant);

    // The flash holds the image where the sequence sends it.
    uint32_t first = 16, reportSize = 8;
    if (c.sequence == Seq::Polled)
        first = 8;
    if (c.sequence == Seq::Wide || c.sequence == Seq::OptionPage64) {
        first = 0;
        reportSize = 64;
    }
    int pageReports = 0;  // the code-option page after the program area
    if (c.sequence == Seq::OptionPage)
        pageReports = 1 + 63;
    if (c.sequence == Seq::OptionPage64)
        pageReports = 8;
    EXPECT_EQ(device.dataReportCount(), n + pageReports);
    EXPECT_EQ(device.flash(first, reportSize * n),
              std::vector<uint8_t>(loaded.begin() + first, loaded.begin() + first + reportSize * n));

    // The code option.
    const uint32_t optionAt = 2 * info.OptionWord;
    const std::vector<uint8_t> imageOption(kImageOption.begin(), kImageOption.end());
    switch (c.sequence) {
    case Seq::XtalCheck:
    case Seq::Polled:
        EXPECT_EQ(device.codeOption(), imageOption);
        EXPECT_EQ(imageBytes(optionAt, 8), imageOption);
        break;
    case Seq::Merge:
    case Seq::MergeEnc0: {
        // The device's bytes 0 and 1 (still blank) are kept, in the device and in the image.
        std::vector<uint8_t> merged = imageOption;
        merged[0] = merged[1] = 0xFF;
        EXPECT_EQ(device.codeOption(), merged);
        EXPECT_EQ(imageBytes(optionAt, 8), merged);
        break;
    }
    case Seq::NoOption:
        EXPECT_EQ(device.codeOption(), std::vector<uint8_t>(8, 0xFF));
        break;
    case Seq::OptionPage: {
        const std::vector<uint8_t> page(g_byOptionPage, g_byOptionPage + 512);
        EXPECT_EQ(device.flash(0x1E00, 512), page);
        EXPECT_EQ(device.codeOption(), std::vector<uint8_t>(page.begin() + 0x1F0, page.end()));
        // Tail: device bytes where the chip keeps its own, image bytes otherwise.
        const std::vector<uint8_t> tail = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0x11, 0x22, 0xFF, 0x47, 0x55, 0x66, 0xF7, 0x88};
        EXPECT_EQ(std::vector<uint8_t>(page.begin() + 0x1F0, page.end()), tail);
        break;
    }
    case Seq::OptionPage64: {
        std::vector<uint8_t> expectedPage(loaded.begin() + 0x7E00, loaded.begin() + 0x8000);
        for (int k = 0; k <= 13; ++k)
            expectedPage[0x1F0 + k] = 0xFF;  // device option bytes 0-13, still blank
        expectedPage[0x1FB] = static_cast<uint8_t>((loaded[0x7FFB] & 0xFC) | 0x03);
        EXPECT_EQ(imageBytes(0x7E00, 512), expectedPage);
        EXPECT_EQ(device.flash(0x7E00, 512), expectedPage);
        break;
    }
    case Seq::Wide:
        EXPECT_EQ(device.wideSecurityParameter(), (std::array<uint8_t, 4>{0x34, 0x12, 0xFF, 0xFF}));
        break;
    }

    // Progress, stage texts and bits, waits.
    std::vector<int> positions = concat({erasePositions(), programPositions(n)});
    if (c.sequence == Seq::OptionPage || c.sequence == Seq::OptionPage64)
        positions = concat({erasePositions(), programPositions(n, 95, false), {100}});
    EXPECT_EQ(window.positions(), positions);
    EXPECT_EQ(window.texts(), (std::vector<QString>{"Chip Erasing", "Programming"}));
    EXPECT_EQ(window.stageTrail(), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(savedUiState, 0xF1);
    EXPECT_TRUE(window.boxes().empty());
    for (const auto& e : window.events) {
        if (e.kind == RecordingWindow::Kind::Progress) {
            EXPECT_EQ(e.id, kProgressId);
        } else if (e.kind == RecordingWindow::Kind::Text) {
            EXPECT_EQ(e.id, kStatusId);
        }
    }
    EXPECT_EQ(clock.waits(), expectedWaits(c).list());

    // What the separate lists cannot show: the order of positions, waits and transfers.
    const sim::Trace order = trace(device);
    const DelayClass& d = g_DelayClass[g_KindDelayClass[c.kind]];
    expectEraseSteps(order, c, info, d.EraseStepMs);
    expectFirstReports(order, c, n, d.PacketMs, d.ProgressMs);
    expectCommandWaits(order, c);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, UpdateRun, ::testing::ValuesIn(kRunCases));

} // namespace
