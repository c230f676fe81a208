/*
 * Tests ISP_Command's commands with 64-byte payloads on a scripted device whose reports are 65
 * bytes long, with the fixture's recording clock. The checks cover the bytes sent, the waits and
 * where they fall against the send, the echoed header in reply bytes 0 to 3, the acknowledgement
 * in bytes 4 to 7, and the codes a failing send or read gives.
 */
#include "isp_test_support.h"

#include <algorithm>
#include <iterator>

namespace {

Bytes payload64(std::initializer_list<uint8_t> head)
{
    Bytes p(64, 0);
    size_t i = 0;
    for (uint8_t b : head)
        p[i++] = b;
    return p;
}

class WideCommands : public IspFixture {
protected:
    void SetUp() override { attach(65); }
};

// The send-only commands write their bytes into the command object's buffer, which keeps what
// earlier commands left there; every byte they give, zeros included, must be written.
TEST_F(WideCommands, SendOnlyCommandsWaitBeforeTheirSendAndReadNothing)
{
    // Ends up in payload bytes 4 to 7 exactly as given.
    const uint8_t security[4] = {0x00, 0x00, 0x5A, 0x5A};
    constexpr int kAny = -1;  // a byte the command does not give
    const struct {
        const char* name;
        std::function<int(ISP_Command&)> run;
        std::vector<int> given;  // payload bytes from 0; kAny where the command writes nothing
        std::vector<uint32_t> waits;
    } cases[] = {
        {"EnableErase64", [](ISP_Command& isp) { return isp.EnableErase64(0x1234, 3); },
         {0x04, 0xAA, 0x55, 0x00, 0x34, 0x12, 0x00, 0x00, 0x03, 0x00}, {10}},
        {"CompareISPPassword64", [](ISP_Command& isp) { return isp.CompareISPPassword64(0, 0x40); },
         {0x02, 0xAA, 0x55, 0x00, kAny, kAny, 0x00, 0x00, 0x00, 0x00}, {10, 10}},
        {"SetEncryptionAlgorithm64", [&](ISP_Command& isp) { return isp.SetEncryptionAlgorithm64(security); },
         {0x03, 0xAA, 0x55, 0x00, 0x00, 0x00, 0x5A, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00}, {10, 10}},
    };
    // Two states the buffer can be in beforehand: filled with 0xEE, or holding what a successful
    // EnableProgram64 wrote; a zero the command gives must still show as zero.
    const struct {
        const char* name;
        std::function<void(ISP_Command&)> leave;
    } before[] = {
        {"buffer of 0xEE", [](ISP_Command& isp) { std::fill(std::begin(isp.m_byOutBuf), std::end(isp.m_byOutBuf), 0xEE); }},
        {"after Enable Program",
         [this](ISP_Command& isp) {
             device->replies.push_back(payload64({0x05, 0xAA, 0x55, 0x00, 0xFA, 0xFA, 0xFA, 0xFA}));
             ASSERT_EQ(isp.EnableProgram64(0xFFFFFFFF, 0x0102), RETURN_OK);
         }},
    };
    for (const auto& b : before) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << b.name);
            // A fresh device and command object for every pairing, so counts and buffers start
            // over.
            attach(65);
            ISP_Command isp;
            b.leave(isp);
            const int setsBefore = device->sets;
            const int getsBefore = device->gets;
            // Cleared so that only this command's waits count, not those of the step before.
            clock.waits.clear();
            std::vector<size_t> waitsAtSend;
            // Records how many waits had happened at each send; a single entry equal to the whole
            // wait count means one send, after every wait.
            device->onSet = [&] { waitsAtSend.push_back(clock.waits.size()); };

            EXPECT_EQ(c.run(isp), RETURN_OK);

            ASSERT_EQ(device->sets, setsBefore + 1);
            const Bytes sent = device->sentPayload(device->sent.size() - 1, 64);
            for (size_t i = 0; i < c.given.size(); ++i) {
                if (c.given[i] != kAny) {
                    EXPECT_EQ(sent[i], c.given[i]) << "byte " << i;
                }
            }
            EXPECT_EQ(clock.waits, c.waits);
            EXPECT_EQ(waitsAtSend, std::vector<size_t>{c.waits.size()}) << "the waits come before the send";
            EXPECT_EQ(device->gets, getsBefore);

            // The command runs again on a device whose first send fails and must give
            // RETURN_OUT_FAILED.
            attach(65);
            device->failSetAt = 0;
            EXPECT_EQ(c.run(isp), RETURN_OUT_FAILED);
        }
    }
}

TEST_F(WideCommands, FirmwareVersionReadsTwoWordsAfterTheHeader)
{
    // The header 01 AA 55 00 echoes the command and bytes 4 to 7 are not read; v1 and v2 are bytes
    // 8 to 11 and 12 to 15, little-endian, so 11 22 33 44 gives 0x44332211.
    device->replies.push_back(payload64({0x01, 0xAA, 0x55, 0x00, 0xDE, 0xAD, 0xBE, 0xEF,
                                         0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    uint32_t v1 = 0, v2 = 0;
    ASSERT_EQ(isp.GetFirmwareVersion64(&v1, &v2), RETURN_OK);
    EXPECT_EQ(v1, 0x44332211u);
    EXPECT_EQ(v2, 0x88776655u);
    EXPECT_EQ(sentPayloads(64), (std::vector<Bytes>{payload64({0x01, 0xAA, 0x55, 0x00})}));
    EXPECT_EQ(clock.waits, (std::vector<uint32_t>{10}));

    for (size_t b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        Bytes reply = payload64({0x01, 0xAA, 0x55, 0x00});
        // Flips the top bit of one header byte at a time; each flip must fail the header check and
        // leave v1 as it was.
        reply[b] ^= 0x80;
        device->replies.push_back(reply);
        v1 = 7;
        EXPECT_EQ(isp.GetFirmwareVersion64(&v1, &v2), RETURN_HEADER_FAILED);
        EXPECT_EQ(v1, 7u);
    }
    EXPECT_EQ(isp.GetFirmwareVersion64(&v1, &v2), RETURN_IN_FAILED);  // nothing to read
    // The next send fails.
    device->failSetAt = device->sets;
    EXPECT_EQ(isp.GetFirmwareVersion64(&v1, &v2), RETURN_OUT_FAILED);
}

TEST_F(WideCommands, EnableProgramChecksHeaderAndAcknowledgement)
{
    // The address goes little-endian into bytes 4 to 7, and 0x0102 goes into bytes 8 and 9 as 02
    // 01.
    const Bytes sent = payload64({0x05, 0xAA, 0x55, 0x00, 0x45, 0x23, 0x01, 0x00, 0x02, 0x01});
    const Bytes good = payload64({0x05, 0xAA, 0x55, 0x00, 0xFA, 0xFA, 0xFA, 0xFA});
    device->replies.push_back(good);
    ASSERT_EQ(isp.EnableProgram64(0x00012345, 0x0102), RETURN_OK);
    EXPECT_EQ(sentPayloads(64), (std::vector<Bytes>{sent}));
    EXPECT_EQ(clock.waits, (std::vector<uint32_t>{10}));

    for (size_t b = 0; b < 8; ++b) {
        SCOPED_TRACE(b);
        Bytes reply = good;
        reply[b] = 0xF0;
        device->replies.push_back(reply);
        // A spoiled byte among 0 to 3 is a header failure; among 4 to 7 it is an acknowledgement
        // failure.
        EXPECT_EQ(isp.EnableProgram64(0x00012345, 0x0102), b < 4 ? RETURN_HEADER_FAILED : RETURN_ACK_FAILED);
    }
    // The reply is there but the read itself fails, giving RETURN_IN_FAILED rather than a header
    // result.
    device->failGetAt = device->gets;
    device->replies.push_back(good);
    EXPECT_EQ(isp.EnableProgram64(0, 1), RETURN_IN_FAILED);
}

TEST_F(WideCommands, RawReportsMoveSixtyFourBytes)
{
    Bytes data(64);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 3);
    // Raw data goes out as given, with no header and no wait.
    ASSERT_TRUE(isp.WriteData64(data.data(), 64));
    EXPECT_EQ(sentPayloads(64), (std::vector<Bytes>{data}));

    Bytes status(64, 0);
    status[8] = 0x00;
    status[9] = 0x80;
    device->replies.push_back(status);
    Bytes in(64, 0xEE);
    // The whole reply is copied into the buffer, over its 0xEE fill.
    ASSERT_TRUE(isp.ReadData64(in.data(), 64));
    EXPECT_EQ(in, status);
    EXPECT_TRUE(clock.waits.empty());
}

TEST_F(WideCommands, EightByteReturnToUserModeInAWideReport)
{
    // The 8-byte frame sits at the front of a 65-byte report.
    ASSERT_EQ(isp.ReturnUserMode(), RETURN_OK);
    EXPECT_EQ(device->sent[0].size(), 65u);
    EXPECT_EQ(device->sentPayload(0, 8), frame(0x07, 0));
}

} // namespace
