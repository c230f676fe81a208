#pragma once

#include "isp_command.h"
#include "krv_hid.h"
#include "scripted_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using Bytes = std::vector<uint8_t>;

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

    // Payloads of every report sent, cut to n bytes each.
    std::vector<Bytes> sentPayloads(size_t n) const
    {
        std::vector<Bytes> out;
        for (size_t i = 0; i < device->sent.size(); ++i)
            out.push_back(device->sentPayload(i, n));
        return out;
    }

    ScriptedBackend backend;
    BackendScope scope{&backend};
    RecordingClock clock;
    std::shared_ptr<ScriptedDevice> device;
    ISP_Command isp;
};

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
