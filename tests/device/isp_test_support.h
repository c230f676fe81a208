#pragma once

#include "isp_command.h"
#include "krv_hid.h"
#include "scripted_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Outputs of the reading commands that the tables read back. IspFixture sets each to a marker
// before every case, so that a command that leaves one unwritten cannot pass on what an earlier
// case left there.
inline uint32_t g_version = 0;
inline uint16_t g_sum = 0;
inline uint32_t g_option[4] = {};

// Which reply bytes a command tests after its header.
enum class StatusTest { None, Ack, ChecksumAck };

// A command, the exact bytes it must send, the waits it must make and a good set of replies.
struct CommandCase {
    const char* name;
    std::function<int(ISP_Command&)> run;
    std::vector<Bytes> sent;
    std::vector<uint32_t> waits;
    std::vector<Bytes> replies;
    StatusTest status;
    std::function<void()> checkOutputs = [] {};
};

inline Bytes frame(uint8_t code, uint8_t sub, std::initializer_list<uint8_t> params = {})
{
    Bytes f{code, 0xAA, 0x55, sub, 0, 0, 0, 0};
    size_t i = 4;
    for (uint8_t p : params)
        f[i++] = p;
    return f;
}

inline Bytes ack(uint8_t code, uint8_t sub = 0)
{
    return {code, 0xAA, 0x55, sub, 0xFA, 0xFA, 0xFA, 0xFA};
}

// One device with the given report length, found and selected, and a recording clock.
class IspFixture : public ::testing::Test {
protected:
    void attach(uint16_t reportLength)
    {
        backend.devices.clear();
        device = backend.add("a#b#c", 0x7A3D, 0x7300, reportLength);
        KRV_Set_ReportLength(reportLength - 1);
        ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x7300), 0);
    }
    void SetUp() override { attach(9); }

    // Run before every case: see g_version.
    static void markOutputs()
    {
        g_version = 0xA5A5A5A5;
        g_sum = 0xA5A5;
        std::fill(std::begin(g_option), std::end(g_option), 0xA5A5A5A5);
    }

    // Payloads of every report sent, cut to n bytes each.
    std::vector<Bytes> sentPayloads(size_t n) const
    {
        std::vector<Bytes> out;
        for (size_t i = 0; i < device->sent.size(); ++i)
            out.push_back(device->sentPayload(i, n));
        return out;
    }

    // Each case runs against a fresh device with its good replies: exact bytes, waits, outputs.
    void expectCasesSucceed(const std::vector<CommandCase>& cases);
    // Every reply byte that a command tests makes it fail when wrong, and a failing part stops
    // the command: sendsBeforeFailure(case, reply index) reports go out before the failing reply.
    void expectEveryReplyByteJudged(const std::vector<CommandCase>& cases,
                                    const std::function<size_t(const CommandCase&, size_t)>& sendsBeforeFailure);

    ScriptedBackend backend;
    BackendScope scope{&backend};
    RecordingClock clock;
    std::shared_ptr<ScriptedDevice> device;
    ISP_Command isp;
};

inline void IspFixture::expectCasesSucceed(const std::vector<CommandCase>& cases)
{
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        attach(device->caps.featureReportByteLength);
        clock.waits.clear();
        for (const Bytes& r : c.replies)
            device->replies.push_back(r);
        markOutputs();
        EXPECT_EQ(c.run(isp), RETURN_OK);
        EXPECT_EQ(sentPayloads(8), c.sent);
        EXPECT_EQ(clock.waits, c.waits);
        EXPECT_TRUE(device->replies.empty()) << "replies left unread";
        c.checkOutputs();
    }
}

inline void IspFixture::expectEveryReplyByteJudged(
    const std::vector<CommandCase>& cases, const std::function<size_t(const CommandCase&, size_t)>& sendsBeforeFailure)
{
    for (const CommandCase& c : cases) {
        for (size_t r = 0; r < c.replies.size(); ++r) {
            for (size_t b = 0; b < 8; ++b) {
                SCOPED_TRACE(::testing::Message() << c.name << " reply " << r << " byte " << b);
                attach(9);
                for (size_t i = 0; i < c.replies.size(); ++i) {
                    Bytes reply = c.replies[i];
                    if (i == r)
                        reply[b] ^= 0x01;
                    device->replies.push_back(reply);
                }
                int expected = RETURN_OK;
                if (b < 4)
                    expected = RETURN_HEADER_FAILED;
                else if (c.status == StatusTest::Ack || (c.status == StatusTest::ChecksumAck && b < 6))
                    expected = RETURN_ACK_FAILED;
                markOutputs();
                EXPECT_EQ(c.run(isp), expected);
                if (expected != RETURN_OK) {
                    EXPECT_EQ(device->sent.size(), sendsBeforeFailure(c, r)) << "parts after a failing one were sent";
                }
            }
        }
    }
}
