/*
 * Tests the HID layer against a scripted backend. KRV_Open_HID searches interface classes in
 * order, keeps devices whose vendor and product IDs match and whose capabilities fit the set
 * report length, and fills g_HidDevice with at most eight entries in enumeration order. Selection
 * and serial lookups index that table, and feature transfers go to the selected entry, resized to
 * the device's own report length. The fixture's BackendScope resets this global state around each
 * test.
 */
#include "krv_hid.h"
#include "scripted_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Paths differ only in the digit n, which ends the segment the serial is cut from, so hidPath(1)
// gives the serial 7&2a3b&0&0001.
std::string hidPath(int n)
{
    return "\\\\?\\hid#vid_7a3d&pid_8789#7&2a3b&0&000" + std::to_string(n) + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

class KrvHid : public ::testing::Test {
protected:
    // Declared before scope, so the backend is built before it is installed and destroyed only
    // after it is removed.
    ScriptedBackend backend;
    BackendScope scope{&backend};
};

TEST_F(KrvHid, AcceptsOnlyTheExpectedReportLengthAndReportIdZero)
{
    struct Case {
        const char* what;
        int payload;
        uint16_t deviceLength;
        HidCaps caps;
        bool capsReadable;
        bool accepted;
    };
    // A device is taken only when its report length is the payload plus one report ID byte (8 and
    // 9, 64 and 65), when its first feature value cap, if it has one, uses report ID 0, and when
    // its preparsed data can be read. A rejected device leaves the table empty.
    const Case cases[] = {
        {"8-byte payload, 9-byte device", 8, 9, {9, 1, 0}, true, true},
        {"8-byte payload, 65-byte device", 8, 65, {65, 1, 0}, true, false},
        {"64-byte payload, 65-byte device", 64, 65, {65, 1, 0}, true, true},
        {"64-byte payload, 9-byte device", 64, 9, {9, 1, 0}, true, false},
        {"first value cap has report ID 1", 8, 9, {9, 1, 1}, true, false},
        {"no feature value caps", 8, 9, {9, 0, -1}, true, true},
        {"value caps that cannot be read", 8, 9, {9, 2, -1}, true, false},
        {"no preparsed data", 8, 9, {9, 1, 0}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend.devices.clear();
        auto device = backend.add(hidPath(0), 0x7A3D, 0x8789, c.deviceLength);
        device->caps = c.caps;
        device->capsReadable = c.capsReadable;
        KRV_Set_ReportLength(c.payload);
        EXPECT_EQ(KRV_Open_HID(0x7A3D, 0x8789), c.accepted ? 0 : E_FAIL);
        EXPECT_EQ(KRV_Get_DeviceNum(), c.accepted ? 1 : 0);
    }
}

TEST_F(KrvHid, SkipsDevicesWithOtherIds)
{
    // Only the third device matches both IDs; the first has the right vendor but another product.
    backend.add(hidPath(0), 0x7A3D, 0x7300, 9);
    backend.add(hidPath(1), 0x1234, 0x8789, 9);
    backend.add(hidPath(2), 0x7A3D, 0x8789, 9);
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x8789), 0);
    ASSERT_EQ(KRV_Get_DeviceNum(), 1);
    EXPECT_STREQ(g_HidDevice[0].DevicePath, hidPath(2).c_str());
    EXPECT_EQ(g_HidDevice[0].Attributes.VendorID, 0x7A3D);
    EXPECT_EQ(g_HidDevice[0].Caps.featureReportByteLength, 9);
}

TEST_F(KrvHid, SearchesTheClassesInOrderAndStopsAtTheFirstThatFinds)
{
    auto device = backend.add(hidPath(0), 0x7A3D, 0x8789, 9);
    // Listed only under Mouse and Keyboard, so the Hid search finds nothing and the Mouse search
    // ends the search before Keyboard is tried.
    device->classes = {HidInterfaceClass::Mouse, HidInterfaceClass::Keyboard};
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x8789), 0);
    EXPECT_EQ(backend.enumerated, (std::vector<HidInterfaceClass>{HidInterfaceClass::Hid, HidInterfaceClass::Mouse}));
    EXPECT_EQ(g_InterfaceGuid, HidInterfaceClass::Mouse);

    backend.enumerated.clear();
    // No device has this product, so all three classes are searched.
    EXPECT_EQ(KRV_Open_HID(0x7A3D, 0x9999), E_FAIL);
    EXPECT_EQ(backend.enumerated.size(), 3u);
}

TEST_F(KrvHid, KeepsEnumerationOrderAndResetsTheSelection)
{
    backend.add(hidPath(0), 0x7A3D, 0x8789, 9);
    backend.add(hidPath(1), 0x7A3D, 0x8789, 9);
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x8789), 0);
    KRV_Select_Device(1);
    EXPECT_EQ(g_nSelectDevice, 1);

    // A second good search rebuilds the table in enumeration order and puts the selection back to
    // 0.
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x8789), 0);
    EXPECT_EQ(KRV_Get_DeviceNum(), 2);
    EXPECT_EQ(g_nSelectDevice, 0);
    EXPECT_STREQ(g_HidDevice[0].DevicePath, hidPath(0).c_str());
    EXPECT_STREQ(g_HidDevice[1].DevicePath, hidPath(1).c_str());

    // A failed search empties the table even after a good one.
    EXPECT_EQ(KRV_Open_HID(0x7A3D, 0x1111), E_FAIL);
    EXPECT_EQ(KRV_Get_DeviceNum(), 0);
    EXPECT_EQ(g_HidDevice[0].DevicePath[0], '\0');
}

TEST_F(KrvHid, TakesAtMostEightDevices)
{
    for (int i = 0; i < 10; ++i)
        backend.add(hidPath(i), 0x7A3D, 0x8789, 9);
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x8789), 0);
    EXPECT_EQ(KRV_Get_DeviceNum(), 8);
    EXPECT_STREQ(g_HidDevice[7].DevicePath, hidPath(7).c_str());
}

TEST_F(KrvHid, SelectionAndSerialIndexesOutsideTheTable)
{
    backend.add(hidPath(0), 0x7A3D, 0x8789, 9);
    backend.add(hidPath(1), 0x7A3D, 0x8789, 9);
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x8789), 0);
    // With two devices, 2 is one past the end and 8 is past the table itself; each one resets a
    // selection of 1 to 0 instead of keeping it.
    for (int index : {2, -1, 8, 1000}) {
        SCOPED_TRACE(index);
        KRV_Select_Device(1);
        KRV_Select_Device(index);
        EXPECT_EQ(g_nSelectDevice, 0);
        char out[KRV_TEXT_SIZE] = "untouched";
        // An out-of-range serial query fails without writing the caller's buffer.
        EXPECT_FALSE(KRV_Get_SerialNumber(index, out));
        EXPECT_STREQ(out, "untouched");
    }
    char out[KRV_TEXT_SIZE];
    ASSERT_TRUE(KRV_Get_SerialNumber(1, out));
    EXPECT_STREQ(out, "7&2a3b&0&0001");
}

TEST(KrvSerial, CutsTheInstancePartFromThePath)
{
    const struct {
        const char* path;
        const char* serial;
    } cases[] = {
        {"\\\\?\\hid#vid_7a3d&pid_8789#7&2a3b&0&0000#{4d1e55b2}", "7&2a3b&0&0000"},
        {"/dev/hidraw3", "/dev/hidraw3"},
        {"abc#def", "def"},
        {"abc#def#ghi", "ghi"},
        {"##", ""},
        {"", ""},
    };
    // The rows fix the cut: the segment after the second '#' up to the next one, the text after a
    // single '#', or the whole path when it has none; "##" and an empty path give an empty serial.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char out[KRV_TEXT_SIZE];
        KrvSerialFromPath(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.serial);
    }
}

TEST_F(KrvHid, CutsLongPathsAndSerialsTo255Characters)
{
    // The path is 304 characters; cut to 255, it keeps 251 of the serial's characters.
    const std::string serial(300, 's');
    const std::string path = "a#b#" + serial;
    backend.add(path, 0x7A3D, 0x8789, 9);
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x8789), 0);
    EXPECT_EQ(std::strlen(g_HidDevice[0].DevicePath), 255u);
    EXPECT_EQ(std::strlen(g_HidDevice[0].SerialNumber), 251u);  // what the cut path holds after "a#b#"

    char out[KRV_TEXT_SIZE];
    // Filled with 'x' so that strlen proves a terminator was written.
    std::memset(out, 'x', sizeof out);
    ASSERT_TRUE(KRV_Get_SerialNumber(0, out));
    EXPECT_EQ(std::strlen(out), 251u);
}

TEST_F(KrvHid, PayloadFillsTheDevicesOwnReportLength)
{
    auto wide = backend.add(hidPath(0), 0x7A3D, 0x8789, 65);
    // A 65-byte device with a 64-byte payload length turns an 8-byte payload into a full 65-byte
    // report with ID 0 first.
    KRV_Set_ReportLength(64);
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x8789), 0);

    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(KRV_Set_Feature(0, 0, eight, 8), 1);
    ASSERT_EQ(wide->sent.size(), 1u);
    EXPECT_EQ(wide->sent[0].size(), 65u);
    EXPECT_EQ(std::vector<uint8_t>(wide->sent[0].begin(), wide->sent[0].begin() + 9),
              (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

    backend.devices.clear();
    auto narrow = backend.add(hidPath(1), 0x7A3D, 0x8789, 9);
    KRV_Set_ReportLength(8);
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x8789), 0);
    uint8_t sixtyFour[64];
    for (int i = 0; i < 64; ++i)
        sixtyFour[i] = static_cast<uint8_t>(0x40 + i);
    // Given 64 bytes, the 9-byte device sends only the first 8 after the ID.
    ASSERT_EQ(KRV_Set_Feature(0, 0, sixtyFour, 64), 1);
    EXPECT_EQ(narrow->sent[0], (std::vector<uint8_t>{0, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}));

    narrow->replies.push_back({9, 8, 7, 6, 5, 4, 3, 2});
    uint8_t in[64];
    std::memset(in, 0xEE, sizeof in);
    // The read asks for the device's 9 bytes and hands back the 8 after the ID, so in[8] keeps its
    // 0xEE.
    ASSERT_EQ(KRV_Get_Feature(0, 0, in, 64), 1);
    EXPECT_EQ(narrow->readLengths.back(), 9u);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 9), (std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 3, 2, 0xEE}));
}

TEST_F(KrvHid, TransfersUseTheSelectedEntryAndFailCleanly)
{
    auto first = backend.add(hidPath(0), 0x7A3D, 0x8789, 9);
    auto second = backend.add(hidPath(1), 0x7A3D, 0x8789, 9);
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x8789), 0);
    KRV_Select_Device(1);
    const uint8_t payload[8] = {};
    ASSERT_EQ(KRV_Set_Feature(0, 0, payload, 8), 1);
    EXPECT_TRUE(first->sent.empty());
    EXPECT_EQ(second->sent.size(), 1u);

    // A failed read leaves the caller's buffer alone.
    uint8_t in[8] = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    // No reply is queued, so the scripted read fails.
    EXPECT_EQ(KRV_Get_Feature(0, 0, in, 8), 0);
    EXPECT_EQ(in[0], 0xAB);

    // Fails the next send, since sets counts the sends made so far.
    second->failSetAt = second->sets;
    EXPECT_EQ(KRV_Set_Feature(0, 0, payload, 8), 0);

    // The device went away: no request is made and the transfer fails.
    backend.devices.erase(backend.devices.begin() + 1);
    EXPECT_EQ(KRV_Set_Feature(0, 0, payload, 8), 0);
    EXPECT_EQ(KRV_Get_Feature(0, 0, in, 8), 0);

    // After a failed search there is no entry at all.
    EXPECT_EQ(KRV_Open_HID(0x7A3D, 0x4444), E_FAIL);
    EXPECT_EQ(KRV_Set_Feature(0, 0, payload, 8), 0);
    EXPECT_EQ(KRV_Close_HID(), 0);
}

TEST_F(KrvHid, FallsBackToAnOpenWithoutAccess)
{
    auto device = backend.add(hidPath(0), 0x7A3D, 0x8789, 9);
    // Read-write opens are refused, so every open has to fall back to one without access.
    device->opensReadWrite = false;
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x8789), 0);
    const uint8_t payload[8] = {};
    ASSERT_EQ(KRV_Set_Feature(0, 0, payload, 8), 1);
    // Refused opens are not counted, so equal counts mean every open that succeeded was one
    // without access.
    EXPECT_EQ(device->readOnlyOpens, device->opens);

    device->opensWithoutAccess = false;
    // With both kinds of open refused, the transfer and a new search both fail.
    EXPECT_EQ(KRV_Set_Feature(0, 0, payload, 8), 0);
    EXPECT_EQ(KRV_Open_HID(0x7A3D, 0x8789), E_FAIL);
}

} // namespace
