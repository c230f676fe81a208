// The backend's side: enumeration, paths, opens and what the access layer's search sees.
#include "sim_fixture.h"

#include <cstring>

namespace {

using sim::DeviceMode;

// Each test starts from the fixture's empty backend, so device positions and the default path
// serials begin at 0.
class SimBackendTest : public SimFixture {};

TEST_F(SimBackendTest, EnumeratesPerClassInInsertionOrder)
{
    sim::SimDevice& a = backend.addDevice(0);
    sim::SimDevice& b = backend.addDevice(9);
    sim::SimDevice& c = backend.addDevice(6);
    // Replacing b's class list with Mouse alone takes it out of the Hid list. Listing c under two
    // classes makes it appear in both enumerations.
    b.configure([](sim::SimDeviceConfig& config) { config.interfaceClasses = {HidInterfaceClass::Mouse}; });
    c.configure([](sim::SimDeviceConfig& config) {
        config.interfaceClasses = {HidInterfaceClass::Hid, HidInterfaceClass::Keyboard};
    });
    EXPECT_EQ(backend.enumerate(HidInterfaceClass::Hid), (std::vector<std::string>{a.path(), c.path()}));
    EXPECT_EQ(backend.enumerate(HidInterfaceClass::Mouse), std::vector<std::string>{b.path()});
    EXPECT_EQ(backend.enumerate(HidInterfaceClass::Keyboard), std::vector<std::string>{c.path()});
    // A gone device drops out of every enumeration, and opening its path fails like opening an
    // unknown path.
    a.disappear();
    EXPECT_EQ(backend.enumerate(HidInterfaceClass::Hid), std::vector<std::string>{c.path()});
    EXPECT_EQ(backend.open(a.path(), false), nullptr);
    EXPECT_EQ(backend.open("no such path", false), nullptr);
}

TEST_F(SimBackendTest, DefaultPathsCarryDistinctSerials)
{
    // The expected path shows that a kind-0 device in user firmware reports 0x7A3D/0x7903. So only
    // the six kind-0 devices at even positions match the search. The second of them sits at
    // position 2, which gives serial ...0002.
    for (int i = 0; i < 12; ++i)
        backend.addDevice(i % 2 ? 9 : 0);
    KRV_Set_ReportLength(8);
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x7903), 0);
    EXPECT_EQ(KRV_Get_DeviceNum(), 6);
    char serial[KRV_TEXT_SIZE];
    ASSERT_TRUE(KRV_Get_SerialNumber(1, serial));
    EXPECT_STREQ(serial, "7&1a2b3c4d&0&0002");
    EXPECT_EQ(backend.device(0).path(),
              "\\\\?\\hid#vid_7a3d&pid_7903#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
}

TEST_F(SimBackendTest, WhatTheSearchSeesOfEachDevice)
{
    // Each device is set up to hit one branch of the access layer's search. Only two of the five
    // are expected to be listed.
    sim::SimDevice& rwFails = backend.addDevice(0);
    rwFails.configure([](sim::SimDeviceConfig& c) { c.readWriteOpenFails = true; });
    // A feature report ID of 1 keeps this device out of the list.
    sim::SimDevice& reportId1 = backend.addDevice(0);
    reportId1.configure([](sim::SimDeviceConfig& c) { c.featureReportId = 1; });
    sim::SimDevice& noCaps = backend.addDevice(0);
    noCaps.configure([](sim::SimDeviceConfig& c) { c.capsFail = true; });
    // A 65-byte feature report against the 8-byte length set below keeps this device out.
    sim::SimDevice& longReport = backend.addDevice(0);
    longReport.configure([](sim::SimDeviceConfig& c) { c.reportLength = 65; });
    // No value caps and report ID -1 still pass the search. With no '#' in the path, the whole
    // 200-character path comes back as the serial.
    sim::SimDevice& noValueCaps = backend.addDevice(0);
    noValueCaps.configure([](sim::SimDeviceConfig& c) {
        c.featureValueCaps = 0;
        c.featureReportId = -1;
        c.path = std::string(200, 'x');  // long, and without '#'
    });

    KRV_Set_ReportLength(8);
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x7903), 0);
    ASSERT_EQ(KRV_Get_DeviceNum(), 2);
    // A failing read/write open does not drop the device from the list.
    EXPECT_STREQ(g_HidDevice[0].DevicePath, rwFails.path().c_str());
    EXPECT_STREQ(g_HidDevice[1].SerialNumber, std::string(200, 'x').c_str());

    // The open without access still carries feature reports.
    KRV_Select_Device(0);
    ASSERT_TRUE(send({0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33, 0x01}));
    EXPECT_EQ(receive(8).size(), 8u);
    EXPECT_GE(rwFails.openCount(), 2);
}

TEST_F(SimBackendTest, BootJumpKeepsThePathAndChangesTheIds)
{
    sim::SimDevice& device = backend.addDevice(4);
    device.setUserIds(0x1234, 0x5678);
    const std::string path = device.path();
    KRV_Set_ReportLength(8);
    ASSERT_EQ(KRV_Open_HID(0x1234, 0x5678), 0);
    // The boot jump moves kind 4 to its boot code, which reports vendor 0x7A3D and the kind's ISP
    // product ID 0x7700 from the chip table, under an unchanged path.
    ASSERT_TRUE(send(kBootJump));
    EXPECT_EQ(device.path(), path);
    // With the user IDs gone, the user-firmware search finds nothing.
    EXPECT_EQ(KRV_Open_HID(0x1234, 0x5678), E_FAIL);
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x7700), 0);
    EXPECT_STREQ(g_HidDevice[0].DevicePath, path.c_str());

    // A device that starts in its boot code.
    sim::SimDevice& isp = backend.addDevice(12, DeviceMode::Boot);
    // Both expected IDs and the 65-byte report come from kind 12's chip table row.
    EXPECT_EQ(isp.vendorId(), 0x7A3D);
    EXPECT_EQ(isp.productId(), 0x7B00);
    EXPECT_EQ(isp.config().reportLength, 65);
}

} // namespace
