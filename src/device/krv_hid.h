#pragma once

#include "hid_backend.h"

#include <cstdint>

// Flat access layer over the device table. No handle is kept between calls: every transfer
// opens the selected entry's path, moves one feature report and closes it again.

inline constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005u);
inline constexpr int KRV_MAX_DEVICES = 8;
inline constexpr int KRV_TEXT_SIZE = 256;        // path and serial fields, terminator included
inline constexpr int KRV_REPORT_BUFFER_SIZE = 4096;

struct HidAttributes {
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    uint16_t VersionNumber = 0;
};

struct HidDeviceEntry {
    char DevicePath[KRV_TEXT_SIZE];    // zero-terminated, at most 255 characters
    char SerialNumber[KRV_TEXT_SIZE];  // cut from DevicePath, at most 255 characters
    HidCaps Caps;
    HidAttributes Attributes;
};

extern HidDeviceEntry g_HidDevice[KRV_MAX_DEVICES];
extern int g_nDeviceNum;
extern int g_nSelectDevice;
extern int g_nReportLength;              // accepted FeatureReportByteLength: payload + 1
extern HidInterfaceClass g_InterfaceGuid;
extern uint8_t g_byReportBuffer[KRV_REPORT_BUFFER_SIZE];  // byte 0 report ID; never cleared

void KRV_Set_ReportLength(int payloadLength);
int32_t KRV_Open_HID(uint16_t vendorId, uint16_t productId);  // 0 found, E_FAIL none
int32_t KRV_Find_HID(uint16_t vendorId, uint16_t productId);  // one class, g_InterfaceGuid
int KRV_Get_DeviceNum();
// out must hold KRV_TEXT_SIZE bytes; false for an index outside the table (out untouched).
bool KRV_Get_SerialNumber(int index, char* out);
void KRV_Select_Device(int index);
// One report to or from the selected entry; the IDs are not used. 1 done, 0 failed.
int KRV_Set_Feature(uint16_t vendorId, uint16_t productId, const uint8_t* payload, uint32_t length);
int KRV_Get_Feature(uint16_t vendorId, uint16_t productId, uint8_t* out, uint32_t length);
int KRV_Close_HID();

// Serial text of an interface path: what stands after the second '#', up to the next one.
void KrvSerialFromPath(const char* path, char* out, size_t outSize);
// Back to the start-up state: empty table, count 0, selection 0, report length 9.
void KRV_Reset();
