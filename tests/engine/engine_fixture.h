#pragma once

#include "chip_catalogue.h"
#include "isp_command.h"
#include "krv_hid.h"
#include "recording_window.h"
#include "sim_backend.h"
#include "trace.h"
#include "update_job.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Control IDs the window hands to the job.
inline constexpr int kProgressId = 1008;
inline constexpr int kListId = 1009;
inline constexpr int kStatusId = 1010;

// Code-option bytes the fixture writes into the image: byte 6 has every oscillator bit set, so a
// device whose option is still blank (FF) raises no crystal question.
inline constexpr std::array<uint8_t, 8> kImageOption = {0x11, 0x22, 0x33, 0x46, 0x55, 0x66, 0xF7, 0x88};

// A run of the worker side against simulated devices, on the virtual clock, with a recording
// window. Devices are added in user mode and found through the access layer under their user IDs,
// as Start finds them.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a device of `kind` whose boot code reports `variant`.
    sim::SimDevice& addDevice(int kind, int variant = 0);
    // The access layer's search, as Start makes it: report length by kind, user IDs.
    void openDevices(int kind);
    // Random image of the kind (seeded), with the device's version and kImageOption in it (8-bit
    // kinds); sets the kind's ImageBuffer and presets every device's boot area from the image.
    void loadImage(int kind, int variant = 0, unsigned seed = 1);
    void fillJob(int kind, int mask = 1);
    // addDevice + openDevices + loadImage + fillJob for one device.
    sim::SimDevice& prepare(int kind, int variant = 0);

    uint8_t* image() const { return g_DeviceKind[job.Kind].ImageBuffer; }
    std::vector<uint8_t> imageBytes(uint32_t offset, uint32_t length) const;
    uint32_t imageVersion(int kind, int variant) const;
    // The device's transfers, the clock's waits and the window's calls in the order they happened.
    sim::Trace trace(const sim::SimDevice& device) const;

    sim::SimBackend backend;
    sim::ScopedVirtualClock clock;
    RecordingWindow window;
    ISP_Command isp;
    UpdateJob job;
    uint8_t password[4] = {0x12, 0x34, 0x56, 0x78};
    uint8_t savedUiState = UIS_INITIAL;
};

// ---- expectations written from the sequences' descriptions ----

// Positions of an erase: 0, then 1 to 100.
std::vector<int> erasePositions();
// Positions of a program step of n reports: 0, (scale * i) div n + 1, and 100 when endAt100.
std::vector<int> programPositions(int n, int scale = 100, bool endAt100 = true);
std::vector<int> concat(std::initializer_list<std::vector<int>> parts);

// Delay arguments in order.
class Waits {
public:
    Waits& add(std::initializer_list<uint32_t> ms);
    Waits& repeat(int times, std::initializer_list<uint32_t> ms);
    Waits& append(const Waits& other);
    const std::vector<uint32_t>& list() const { return m_list; }

private:
    std::vector<uint32_t> m_list;
};

// Codes of the commands the device took, from `first` on (the boot jump is not a command).
std::vector<int> commandsFrom(const sim::SimDevice& device, size_t first = 0);
// A device's protocol errors and transfer log, for failure messages.
std::string describe(const sim::SimDevice& device);

// The code-option page of kind 8 variant 1 laid out as the chip keeps it: boot-code words
// (pattern bytes), its USB descriptors and the bit words; the tail holds 0xEE bytes.
std::array<uint8_t, 512> fixtureOptionPage();
