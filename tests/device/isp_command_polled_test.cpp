/*
 * Replays a table of polled ISP commands against a scripted device: each part sends a command
 * frame, then the poll frame, then reads the poll's replies. The table fixes every frame, wait and
 * good reply, and the tests reuse it for success, for a flipped bit in each reply byte and for
 * each failing send or read. Later tests cover the poll itself: busy replies are reread, fifty
 * reads end it, a failed read stops it, and Enter ISP Mode resends once on a header mismatch.
 */
#include "isp_test_support.h"

namespace {

const Bytes kPoll = frame(0x2A, 0);
// Echoes a command's header with 0xF0 status bytes, which the poll answers by reading again.
Bytes busy(uint8_t code, uint8_t sub = 0)
{
    return {code, 0xAA, 0x55, sub, 0xF0, 0xF0, 0xF0, 0xF0};
}

std::vector<CommandCase> polledCases()
{
    // Static so the capture-less lambdas below can name them.
    static const uint8_t password[4] = {0x87, 0x65, 0x43, 0x21};
    static const uint32_t option[2] = {0x44332211, 0x88776655};
    // For example, GetFirmwareVersion2 reads data bytes 00 07 00 01 little-endian as 0x01000700,
    // EnableProgram2(0x0004, 0x0E7F) sends 04 00 7F 0E, and GetCheckSum2 needs FA FA before
    // reading 42 85 as 0x8542. EnableErase2 and ReturnUserMode2 only send, and GetChipEraseResult2
    // only polls.
    return {
        {"EnterISPMode", [](ISP_Command& isp) { return isp.EnterISPMode(); },
         {frame(0x20, 0), kPoll}, {5, 10}, {{0x20, 0xAA, 0x55, 0x00, 1, 2, 3, 4}}, StatusTest::None},
        {"GetFirmwareVersion2", [](ISP_Command& isp) { return isp.GetFirmwareVersion2(&g_version); },
         {frame(0x21, 0), kPoll}, {5, 10}, {{0x21, 0xAA, 0x55, 0x00, 0x00, 0x07, 0x00, 0x01}}, StatusTest::None,
         [] { EXPECT_EQ(g_version, 0x01000700u); }},
        {"CompareISPPassword2", [](ISP_Command& isp) { return isp.CompareISPPassword2(password); },
         {frame(0x22, 0, {0x87, 0x65, 0x43, 0x21}), kPoll}, {5, 10}, {ack(0x22)}, StatusTest::Ack},
        {"SetEncryptionAlgorithm2", [](ISP_Command& isp) { return isp.SetEncryptionAlgorithm2(0x5C); },
         {frame(0x23, 0, {0, 0, 0, 0x5C}), kPoll}, {5, 10}, {ack(0x23)}, StatusTest::Ack},
        {"EnableErase2", [](ISP_Command& isp) { return isp.EnableErase2(0x0000, 0x74); },
         {frame(0x24, 0, {0x00, 0x00, 0x74, 0})}, {}, {}, StatusTest::None},
        {"GetChipEraseResult2", [](ISP_Command& isp) { return isp.GetChipEraseResult2(); },
         {kPoll}, {10}, {ack(0x24)}, StatusTest::Ack},
        {"EnableProgram2", [](ISP_Command& isp) { return isp.EnableProgram2(0x0004, 0x0E7F); },
         {frame(0x25, 0, {0x04, 0x00, 0x7F, 0x0E}), kPoll}, {5, 10}, {ack(0x25)}, StatusTest::Ack},
        {"GetCheckSum2", [](ISP_Command& isp) { return isp.GetCheckSum2(0, &g_sum); },
         {frame(0x26, 0), kPoll}, {80, 10}, {{0x26, 0xAA, 0x55, 0x00, 0xFA, 0xFA, 0x42, 0x85}},
         StatusTest::ChecksumAck, [] { EXPECT_EQ(g_sum, 0x8542); }},
        {"ReturnUserMode2", [](ISP_Command& isp) { return isp.ReturnUserMode2(); },
         {frame(0x27, 0)}, {}, {}, StatusTest::None},
        {"SetCodeOption2", [](ISP_Command& isp) { return isp.SetCodeOption2(option); },
         {frame(0x28, 0, {0x11, 0x22, 0x33, 0x44}), kPoll, frame(0x28, 1, {0x55, 0x66, 0x77, 0x88}), kPoll},
         {5, 10, 50, 10}, {ack(0x28, 0), ack(0x28, 1)}, StatusTest::Ack},
        {"GetCodeOption2", [](ISP_Command& isp) { return isp.GetCodeOption2(g_option); },
         {frame(0x29, 0), kPoll, frame(0x29, 1), kPoll}, {5, 10, 5, 10},
         {{0x29, 0xAA, 0x55, 0x00, 1, 2, 3, 4}, {0x29, 0xAA, 0x55, 0x01, 5, 6, 7, 8}}, StatusTest::None,
         [] {
             EXPECT_EQ(g_option[0], 0x04030201u);
             EXPECT_EQ(g_option[1], 0x08070605u);
         }},
    };
}

class PolledCommands : public IspFixture {};

TEST_F(PolledCommands, SendExactlyTheirBytesAndWaitsAndSucceed)
{
    expectCasesSucceed(polledCases());
}

TEST_F(PolledCommands, JudgeEveryReplyByte)
{
    // Enter ISP Mode retries on a header mismatch; it has its own test.
    std::vector<CommandCase> cases = polledCases();
    cases.erase(cases.begin());
    expectEveryReplyByteJudged(cases, [](const CommandCase& c, size_t reply) -> size_t {
        // Each part sends a command and a poll, so a bad reply r leaves 2 * (r + 1) sends: 2 when
        // GetCodeOption2's first reply fails and part 1 never goes out. GetChipEraseResult2 sends
        // just its poll.
        return c.name == std::string("GetChipEraseResult2") ? 1 : 2 * (reply + 1);
    });
}

TEST_F(PolledCommands, TransferFailuresOfTheCommandAndOfThePoll)
{
    for (const CommandCase& c : polledCases()) {
        SCOPED_TRACE(c.name);
        for (int failingSend = 0; failingSend < static_cast<int>(c.sent.size()); ++failingSend) {
            attach(9);
            for (const Bytes& r : c.replies)
                device->replies.push_back(r);
            device->failSetAt = failingSend;
            markOutputs();
            EXPECT_EQ(c.run(isp), RETURN_OUT_FAILED);
        }
        // EnableErase2 and ReturnUserMode2 make no read, so there is none to fail.
        if (!c.replies.empty()) {
            attach(9);
            for (const Bytes& r : c.replies)
                device->replies.push_back(r);
            device->failGetAt = 0;
            markOutputs();
            EXPECT_EQ(c.run(isp), RETURN_IN_FAILED);
        }
    }
}

TEST_F(PolledCommands, PollRepeatsReadsWhileBusy)
{
    const uint8_t password[4] = {};
    device->replies = {busy(0x22), busy(0x22), ack(0x22)};
    EXPECT_EQ(isp.CompareISPPassword2(password), RETURN_OK);
    // Three reads for one poll frame: two busy replies, then the ack.
    EXPECT_EQ(device->gets, 3);
    EXPECT_EQ(isp.m_nPollCount, 2);
    EXPECT_EQ(sentPayloads(8).size(), 2u);  // the poll frame goes out once
    // A 10 ms wait for each read, after the command's 5.
    EXPECT_EQ(clock.waits, (std::vector<uint32_t>{5, 10, 10, 10}));
}

TEST_F(PolledCommands, ADeviceBusyForGoodEndsThePollAfterFiftyReads)
{
    const uint8_t password[4] = {};
    // More busy replies than the limit, so the limit and not an empty queue ends the poll.
    for (int i = 0; i < 60; ++i)
        device->replies.push_back(busy(0x22));
    EXPECT_EQ(isp.CompareISPPassword2(password), RETURN_ACK_FAILED);
    EXPECT_EQ(device->gets, 50);
    EXPECT_EQ(isp.m_nPollCount, 50);

    attach(9);
    markOutputs();
    for (int i = 0; i < 60; ++i)
        device->replies.push_back(busy(0x21));
    // GetFirmwareVersion2 does not test the status bytes, so after fifty busy reads it succeeds
    // and takes the last reply's 0xF0 bytes as its data.
    EXPECT_EQ(isp.GetFirmwareVersion2(&g_version), RETURN_OK);
    EXPECT_EQ(g_version, 0xF0F0F0F0u);
    EXPECT_EQ(device->gets, 50);
}

TEST_F(PolledCommands, AReadFailureInTheMiddleOfAPollEndsIt)
{
    const uint8_t password[4] = {};
    device->replies = {busy(0x22), busy(0x22), ack(0x22)};
    // The second read fails, so the ack is never read.
    device->failGetAt = 1;
    EXPECT_EQ(isp.CompareISPPassword2(password), RETURN_IN_FAILED);
    EXPECT_EQ(device->gets, 2);
}

TEST_F(PolledCommands, EnterIspModeSendsOnceMoreOnAHeaderMismatch)
{
    // The first reply has the poll's code 0x2A in place of 0x20, so command and poll go out again.
    device->replies = {{0x2A, 0xAA, 0x55, 0x00, 0, 0, 0, 0}, {0x20, 0xAA, 0x55, 0x00, 0, 0, 0, 0}};
    EXPECT_EQ(isp.EnterISPMode(), RETURN_OK);
    EXPECT_EQ(sentPayloads(8), (std::vector<Bytes>{frame(0x20, 0), kPoll, frame(0x20, 0), kPoll}));
    EXPECT_EQ(clock.waits, (std::vector<uint32_t>{5, 10, 5, 10}));

    attach(9);
    device->replies = {{0x2A, 0xAA, 0x55, 0x00, 0, 0, 0, 0}, {0x21, 0xAA, 0x55, 0x00, 0, 0, 0, 0}};
    // A second mismatch fails after four sends, with no third try.
    EXPECT_EQ(isp.EnterISPMode(), RETURN_HEADER_FAILED);
    EXPECT_EQ(device->sent.size(), 4u);

    attach(9);
    device->replies = {{0x2A, 0xAA, 0x55, 0x00, 0, 0, 0, 0}};
    // Send 2 is the resent command frame.
    device->failSetAt = 2;
    EXPECT_EQ(isp.EnterISPMode(), RETURN_OUT_FAILED);
}

TEST_F(PolledCommands, EraseResultWithThePollsOwnHeaderFails)
{
    device->replies = {ack(0x2A)};
    // GetChipEraseResult2 wants 0x24 in the header, so an ack echoing the poll's 0x2A fails.
    EXPECT_EQ(isp.GetChipEraseResult2(), RETURN_HEADER_FAILED);
}

} // namespace
