#pragma once

#include "isp_command.h"
#include "krv_hid.h"
#include "sim_backend.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Shared by the simulator's own tests: a backend installed for the test, the virtual clock, and
// the device link opened on one device.
class SimFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KRV_Reset();
        backend.install();
    }
    void TearDown() override
    {
        backend.uninstall();
        KRV_Reset();
    }

    // Adds a device and finds it through the access layer under the IDs of its current mode.
    sim::SimDevice& attach(int kind, sim::DeviceMode mode = sim::DeviceMode::Boot)
    {
        sim::SimDevice& device = backend.addDevice(kind, mode);
        KRV_Set_ReportLength(device.config().reportLength - 1);
        EXPECT_EQ(KRV_Open_HID(device.vendorId(), device.productId()), 0);
        return device;
    }

    static std::vector<uint8_t> randomImage(size_t size, unsigned seed)
    {
        std::mt19937 random(seed);
        std::vector<uint8_t> image(size);
        for (uint8_t& b : image)
            b = static_cast<uint8_t>(random());
        return image;
    }

    static bool send(std::vector<uint8_t> payload)
    {
        return KRV_Set_Feature(0, 0, payload.data(), static_cast<uint32_t>(payload.size())) == 1;
    }

    static std::vector<uint8_t> receive(size_t length = 64)
    {
        std::vector<uint8_t> out(length, 0xEE);
        if (KRV_Get_Feature(0, 0, out.data(), static_cast<uint32_t>(length)) != 1)
            return {};
        return out;
    }

    sim::SimBackend backend;
    sim::ScopedVirtualClock clock;
    ISP_Command isp;
};

// The device's protocol errors, one a line, for a failure message.
inline std::string errorsOf(const sim::SimDevice& device)
{
    std::string text;
    for (const std::string& error : device.protocolErrors())
        text += error + '\n';
    return text;
}

inline const std::vector<uint8_t> kBootJump = {0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33, 0xCC};
inline const std::vector<uint8_t> kBootJump6 = {0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33, 0x81};
inline const uint8_t kPassword[4] = {0x12, 0x34, 0x56, 0x78};
