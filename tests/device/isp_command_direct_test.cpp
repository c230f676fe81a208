/*
 * Describes each 8-byte ISP command as a CommandCase and hands the table to the fixture's helpers
 * for the success, reply-byte and transfer-failure runs. A CommandCase holds what the command
 * runs, the frames it must send, its waits, the replies queued, which status bytes are judged and
 * a check of its outputs. Further tests pin how value readers treat status bytes, which outputs
 * survive a failure, raw 8-byte data, 8-byte frames in 65-byte reports and the command object's
 * starting state.
 */
#include "isp_test_support.h"

namespace {

std::vector<CommandCase> directCases()
{
    // Static because the capture-less lambdas below can reach only variables with static storage.
    static const uint8_t password[4] = {0x12, 0x34, 0x56, 0x78};
    static const uint32_t option[2] = {0x44332211, 0x88776655};
    // The fields come in order: name, run, frames to send, waits, replies queued, status test,
    // output check. For example, GetCheckSum waits 150 and reads its sum little-endian from reply
    // bytes 6 and 7, so 34 12 gives 0x1234.
    return {
        {"GetFirmwareVersion", [](ISP_Command& isp) { return isp.GetFirmwareVersion(&g_version); },
         {frame(0x01, 0)}, {5}, {{0x01, 0xAA, 0x55, 0x00, 0x78, 0x56, 0x34, 0x12}}, StatusTest::None,
         [] { EXPECT_EQ(g_version, 0x12345678u); }},
        {"CompareISPPassword", [](ISP_Command& isp) { return isp.CompareISPPassword(password); },
         {frame(0x02, 0, {0x12, 0x34, 0x56, 0x78})}, {5}, {ack(0x02)}, StatusTest::Ack},
        {"SetEncryptionAlgorithm", [](ISP_Command& isp) { return isp.SetEncryptionAlgorithm(0x5C); },
         {frame(0x03, 0, {0, 0, 0, 0x5C})}, {5}, {ack(0x03)}, StatusTest::Ack},
        {"EnableErase", [](ISP_Command& isp) { return isp.EnableErase(0x1234, 3); },
         {frame(0x04, 0, {0x34, 0x12, 0x03, 0})}, {}, {}, StatusTest::None},
        {"GetChipEraseResult", [](ISP_Command& isp) { return isp.GetChipEraseResult(); },
         {}, {}, {ack(0x04)}, StatusTest::Ack},
        {"EnableProgram", [](ISP_Command& isp) { return isp.EnableProgram(0x0008, 0x07FE); },
         {frame(0x05, 0, {0x08, 0x00, 0xFE, 0x07})}, {5}, {ack(0x05)}, StatusTest::Ack},
        {"GetCheckSum", [](ISP_Command& isp) { return isp.GetCheckSum(0x0102, &g_sum); },
         {frame(0x06, 0, {0x02, 0x01})}, {150}, {{0x06, 0xAA, 0x55, 0x00, 0xFA, 0xFA, 0x34, 0x12}},
         StatusTest::ChecksumAck, [] { EXPECT_EQ(g_sum, 0x1234); }},
        {"GetPageCheckSum", [](ISP_Command& isp) { return isp.GetPageCheckSum(0x0F00, &g_sum); },
         {frame(0x06, 1, {0x00, 0x0F})}, {150}, {{0x06, 0xAA, 0x55, 0x01, 0xFA, 0xFA, 0x00, 0xFE}},
         StatusTest::ChecksumAck, [] { EXPECT_EQ(g_sum, 0xFE00); }},
        {"ReturnUserMode", [](ISP_Command& isp) { return isp.ReturnUserMode(); },
         {frame(0x07, 0)}, {}, {}, StatusTest::None},
        {"SetCodeOption", [](ISP_Command& isp) { return isp.SetCodeOption(option); },
         {frame(0x08, 0, {0x11, 0x22, 0x33, 0x44}), frame(0x08, 1, {0x55, 0x66, 0x77, 0x88})}, {50},
         {ack(0x08, 0), ack(0x08, 1)}, StatusTest::Ack},
        {"GetCodeOption", [](ISP_Command& isp) { return isp.GetCodeOption(g_option); },
         {frame(0x09, 0), frame(0x09, 1)}, {},
         {{0x09, 0xAA, 0x55, 0x00, 1, 2, 3, 4}, {0x09, 0xAA, 0x55, 0x01, 5, 6, 7, 8}}, StatusTest::None,
         [] {
             // Taken from reply bytes 4 to 7 of each part, little-endian: 1 2 3 4 gives
             // 0x04030201.
             EXPECT_EQ(g_option[0], 0x04030201u);
             EXPECT_EQ(g_option[1], 0x08070605u);
         }},
        {"GetCodeOption4", [](ISP_Command& isp) { return isp.GetCodeOption4(g_option); },
         {frame(0x09, 0), frame(0x09, 1), frame(0x09, 2), frame(0x09, 3)}, {},
         {{0x09, 0xAA, 0x55, 0x00, 1, 2, 3, 4},
          {0x09, 0xAA, 0x55, 0x01, 5, 6, 7, 8},
          {0x09, 0xAA, 0x55, 0x02, 9, 10, 11, 12},
          {0x09, 0xAA, 0x55, 0x03, 13, 14, 15, 16}},
         StatusTest::None,
         [] {
             // Four parts, sub-indexes 0 to 3, fill the four words in order.
             EXPECT_EQ(g_option[0], 0x04030201u);
             EXPECT_EQ(g_option[1], 0x08070605u);
             EXPECT_EQ(g_option[2], 0x0C0B0A09u);
             EXPECT_EQ(g_option[3], 0x100F0E0Du);
         }},
    };
}

class DirectCommands : public IspFixture {};

TEST_F(DirectCommands, SendExactlyTheirBytesAndWaitsAndSucceed)
{
    expectCasesSucceed(directCases());
}

TEST_F(DirectCommands, JudgeEveryReplyByte)
{
    expectEveryReplyByteJudged(directCases(), [](const CommandCase& c, size_t reply) -> size_t {
        return c.name == std::string("GetChipEraseResult") ? 0 : reply + 1;
    });
}

TEST_F(DirectCommands, TransferFailures)
{
    for (const CommandCase& c : directCases()) {
        SCOPED_TRACE(c.name);
        // Only for cases that send: the first send fails, so the command gives RETURN_OUT_FAILED
        // and never reads.
        if (!c.sent.empty()) {
            attach(9);
            device->failSetAt = 0;
            markOutputs();
            EXPECT_EQ(c.run(isp), RETURN_OUT_FAILED);
            EXPECT_EQ(device->gets, 0);
        }
        // Only for cases that read, GetChipEraseResult among them since it sends nothing: the
        // replies are queued but the first read fails.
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

TEST_F(DirectCommands, ValueReadersAcceptAnyStatusBytes)
{
    markOutputs();
    // A value reader takes bytes 4 to 7 as its value, so 0xF0 bytes, which would fail an
    // acknowledgement check, still read as 0xF0F0F0F0.
    device->replies.push_back({0x01, 0xAA, 0x55, 0x00, 0xF0, 0xF0, 0xF0, 0xF0});
    ASSERT_EQ(isp.GetFirmwareVersion(&g_version), RETURN_OK);
    EXPECT_EQ(g_version, 0xF0F0F0F0u);

    // A header that does not echo fails even with the acknowledgement in the status.
    device->replies.push_back({0x02, 0xAA, 0x55, 0x01, 0xFA, 0xFA, 0xFA, 0xFA});
    const uint8_t password[4] = {};
    EXPECT_EQ(isp.CompareISPPassword(password), RETURN_HEADER_FAILED);
}

TEST_F(DirectCommands, KeepOutputsOfPartsReadBeforeAFailure)
{
    g_option[0] = g_option[1] = 0;
    device->replies.push_back({0x09, 0xAA, 0x55, 0x00, 1, 2, 3, 4});
    device->replies.push_back({0x09, 0xAA, 0x55, 0x00, 5, 6, 7, 8});  // part 1 echoes sub-index 0
    // Part 0 is stored before part 1's header fails, so g_option[0] holds it and g_option[1] keeps
    // its 0.
    EXPECT_EQ(isp.GetCodeOption(g_option), RETURN_HEADER_FAILED);
    EXPECT_EQ(g_option[0], 0x04030201u);
    EXPECT_EQ(g_option[1], 0u);

    // Outputs stay untouched on a failing single-part command.
    g_sum = 0x5555;
    // Byte 5 is not 0xFA, so the acknowledgement fails and g_sum keeps 0x5555.
    device->replies.push_back({0x06, 0xAA, 0x55, 0x00, 0xFA, 0xF0, 0x34, 0x12});
    EXPECT_EQ(isp.GetCheckSum(0, &g_sum), RETURN_ACK_FAILED);
    EXPECT_EQ(g_sum, 0x5555);
}

TEST_F(DirectCommands, RawDataReportsCarryEightBytesWithoutAFrame)
{
    const uint8_t data[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    // Raw 8-byte data goes out as given, with no frame and no wait.
    ASSERT_TRUE(isp.WriteData8(data, 8));
    EXPECT_EQ(sentPayloads(8), (std::vector<Bytes>{Bytes(data, data + 8)}));
    device->replies.push_back({1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t in[8] = {};
    ASSERT_TRUE(isp.ReadData8(in, 8));
    EXPECT_EQ(Bytes(in, in + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(clock.waits.empty());

    // The next send fails.
    device->failSetAt = device->sets;
    EXPECT_FALSE(isp.WriteData8(data, 8));
    EXPECT_FALSE(isp.ReadData8(in, 8));  // no reply queued
}

TEST_F(DirectCommands, EightByteFramesTravelInWideReports)
{
    attach(65);
    device->replies.push_back(ack(0x05));
    // 0x1D8 goes into the frame little-endian, as D8 01.
    ASSERT_EQ(isp.EnableProgram(0, 0x1D8), RETURN_OK);
    ASSERT_EQ(device->sent.size(), 1u);
    EXPECT_EQ(device->sent[0].size(), 65u);
    EXPECT_EQ(device->sentPayload(0, 8), frame(0x05, 0, {0, 0, 0xD8, 0x01}));
}

TEST(IspCommandObject, StartsWithTheMakersIdsAndAClearBuffer)
{
    ISP_Command isp;
    // A new object starts with vid 0x7A3D, pid 0x7300, a poll count of 0 and an all-zero out
    // buffer; SetVidPid then replaces both ids.
    EXPECT_EQ(isp.m_wVid, 0x7A3D);
    EXPECT_EQ(isp.m_wPid, 0x7300);
    EXPECT_EQ(isp.m_nPollCount, 0);
    for (uint8_t b : isp.m_byOutBuf)
        EXPECT_EQ(b, 0);
    isp.SetVidPid(0x1111, 0x2222);
    EXPECT_EQ(isp.m_wVid, 0x1111);
    EXPECT_EQ(isp.m_wPid, 0x2222);
}

} // namespace
