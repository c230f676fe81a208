// A device taken through a whole update by hand, over the real device link.
#include "sim_fixture.h"

namespace {

using sim::DeviceMode;

class SimWalkthrough : public SimFixture {};

TEST_F(SimWalkthrough, Kind0FromUserModeThroughTheDirectSet)
{
    // Only the first 0x4000 bytes of this image are flashed; the rest is unused.
    const std::vector<uint8_t> image = randomImage(0x8400, 1);
    sim::SimDevice& device = backend.addDevice(0);
    // The rev preset here comes back little-endian in bytes 0-1 of the device-information reply.
    device.configure([](sim::SimDeviceConfig& c) { c.rev = 0x0123; });
    // The first 16 image bytes are preset as the boot area, which the chip erase keeps.
    // Programming then starts at word 8, byte 16, so the whole first 0x4000 bytes match the image.
    device.setBootArea(std::vector<uint8_t>(image.begin(), image.begin() + 16));

    KRV_Set_ReportLength(8);
    // The device is opened under its user-mode IDs. After the boot jump it shows a different
    // product ID while the open link keeps working.
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x7903), 0);

    // User firmware: device information, then the boot jump.
    ASSERT_TRUE(send({0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33, 0x01}));
    const std::vector<uint8_t> info = receive();
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info[0] | info[1] << 8, 0x0123);
    ASSERT_TRUE(send(kBootJump));
    EXPECT_EQ(device.mode(), DeviceMode::Boot);
    EXPECT_EQ(device.vendorId(), 0x7A3D);
    EXPECT_EQ(device.productId(), 0x7300);

    uint32_t version = 0;
    ASSERT_EQ(isp.GetFirmwareVersion(&version), RETURN_OK);
    EXPECT_EQ(version, 0x00000100u);  // 00 01, byte 2 0, variant 0
    ASSERT_EQ(isp.CompareISPPassword(kPassword), RETURN_OK);

    // Address 0 asks for a chip erase, and the simulated chip refuses a count other than its
    // eraseCount.
    ASSERT_EQ(isp.EnableErase(0, 0x40), RETURN_OK);
    ASSERT_EQ(isp.GetChipEraseResult(), RETURN_OK);
    uint16_t sum = 0;
    ASSERT_EQ(isp.GetCheckSum(0, &sum), RETURN_OK);
    EXPECT_EQ(sum, 0xB0B0);

    // 0x7FE reports of 8 bytes are 0x3FF0 bytes. Starting at byte 16, they end exactly at 0x4000,
    // so the verify sum covers the boot area plus the written data.
    const int reports = 0x7FE;
    ASSERT_EQ(isp.EnableProgram(8, reports), RETURN_OK);
    for (int i = 0; i < reports; ++i)
        ASSERT_TRUE(isp.WriteData8(image.data() + 16 + 8 * i, 8)) << i;
    ASSERT_EQ(isp.GetCheckSum(0, &sum), RETURN_OK);
    EXPECT_EQ(sum, sim::simByteSum16(image.data(), 0x4000));

    ASSERT_EQ(isp.ReturnUserMode(), RETURN_OK);
    EXPECT_EQ(device.mode(), DeviceMode::User);
    EXPECT_EQ(device.flash(0, 0x4000), std::vector<uint8_t>(image.begin(), image.begin() + 0x4000));
    // Every announced data report must have been consumed, with none left pending.
    EXPECT_EQ(device.pendingDataReports(), 0);
    EXPECT_EQ(device.dataReportCount(), reports);
    EXPECT_TRUE(device.protocolErrors().empty()) << errorsOf(device);
}

TEST_F(SimWalkthrough, Kind9FromUserModeThroughThe64ByteSet)
{
    // 0x400 reports of 64 bytes fill all 0x10000 bytes, starting at flash byte 0, with no boot
    // area kept.
    const std::vector<uint8_t> image = randomImage(0x10000, 2);
    sim::SimDevice& device = backend.addDevice(9);

    KRV_Set_ReportLength(64);
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x7903), 0);
    ASSERT_TRUE(send(kBootJump));
    ASSERT_EQ(device.mode(), DeviceMode::Boot);
    EXPECT_EQ(device.productId(), 0x7900);

    uint32_t version1 = 0, version2 = 0;
    ASSERT_EQ(isp.GetFirmwareVersion64(&version1, &version2), RETURN_OK);
    EXPECT_EQ(version1, 0x03000120u);  // 20 01 00 03
    EXPECT_EQ(version2, 0xFFFF1234u);
    ASSERT_EQ(isp.CompareISPPassword64(0, 0x40), RETURN_OK);

    uint8_t status[64];
    ASSERT_EQ(isp.EnableErase64(0, 0x40), RETURN_OK);
    // The erase's status report carries its checksum in bytes 8-9.
    ASSERT_TRUE(isp.ReadData64(status, 64));
    EXPECT_EQ(status[8] | status[9] << 8, 0x8000);

    const int reports = 0x400;
    ASSERT_EQ(isp.EnableProgram64(0, reports), RETURN_OK);
    for (int i = 0; i < reports; ++i)
        ASSERT_TRUE(isp.WriteData64(image.data() + 64 * i, 64)) << i;
    ASSERT_TRUE(isp.ReadData64(status, 64));
    // The status after the last data report uses the Wide set's word sum, not the byte sum of the
    // 8-byte sets.
    EXPECT_EQ(status[8] | status[9] << 8, sim::simWordSum16(image.data(), 0x10000));

    const uint8_t security[4] = {0x34, 0x12, 0x5A, 0x5A};
    ASSERT_EQ(isp.SetEncryptionAlgorithm64(security), RETURN_OK);
    EXPECT_EQ(device.wideSecurityParameter(), (std::array<uint8_t, 4>{0x34, 0x12, 0x5A, 0x5A}));

    // Return User Mode is an 8-byte frame; the rest of its 64-byte report is stale image data.
    ASSERT_EQ(isp.ReturnUserMode(), RETURN_OK);
    EXPECT_EQ(device.mode(), DeviceMode::User);
    EXPECT_EQ(device.flash(), image);
    EXPECT_TRUE(device.protocolErrors().empty()) << errorsOf(device);
}

} // namespace
