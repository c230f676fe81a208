/*
 * Keeps a table of up to eight matching HID interfaces and moves single feature reports to or from
 * the selected one. KRV_Open_HID tries three interface classes in turn through KRV_Find_HID, which
 * enumerates the backend's paths for g_InterfaceGuid. It keeps only devices whose IDs match, whose
 * feature report length equals g_nReportLength and whose report ID is 0. KRV_Set_ReportLength must
 * therefore come before the search. KRV_Set_Feature and KRV_Get_Feature reopen the selected path
 * on each call and stage the report in g_byReportBuffer, with byte 0 as the report ID.
 */
#include "krv_hid.h"

#include "hidraw_backend.h"

#include <algorithm>
#include <cstring>

HidDeviceEntry g_HidDevice[KRV_MAX_DEVICES] = {};
int g_nDeviceNum = 0;
int g_nSelectDevice = 0;
int g_nReportLength = 9;
HidInterfaceClass g_InterfaceGuid = HidInterfaceClass::Hid;
uint8_t g_byReportBuffer[KRV_REPORT_BUFFER_SIZE] = {};

namespace {

HidBackend* g_backend = nullptr;

// With no backend installed, or after KRV_Set_Backend(nullptr), the calls fall back to one
// function-local HidrawBackend built on first use.
HidBackend& backend()
{
    if (!g_backend) {
        static HidrawBackend hidraw;
        return hidraw;
    }
    return *g_backend;
}

// Copies at most outSize - 1 characters and always terminates.
void copyCut(const char* text, size_t length, char* out, size_t outSize)
{
    // Example: length 300 and outSize 256 give n = 255, and out[255] becomes the terminator.
    const size_t n = std::min(length, outSize - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Read-write first; a node the user may read but not write still takes feature reports through
// the fallback open.
std::unique_ptr<HidDeviceHandle> openDevice(const char* path)
{
    auto handle = backend().open(path, true);
    if (!handle)
        handle = backend().open(path, false);
    return handle;
}

void clearTable()
{
    for (HidDeviceEntry& entry : g_HidDevice)
        entry = HidDeviceEntry{};
}

const HidDeviceEntry& selectedEntry()
{
    const bool inTable = g_nSelectDevice >= 0 && g_nSelectDevice < KRV_MAX_DEVICES;
    return g_HidDevice[inTable ? g_nSelectDevice : 0];
}

// Report length of an entry, or 0 when no transfer can be made with it.
size_t reportLengthOf(const HidDeviceEntry& entry)
{
    const size_t length = entry.Caps.featureReportByteLength;
    // The upper bound keeps every transfer inside g_byReportBuffer: 65 passes, while 0 or 4097
    // gives 0, so the transfer returns 0.
    return (length >= 1 && length <= KRV_REPORT_BUFFER_SIZE) ? length : 0;
}

} // namespace

void KRV_Set_Backend(HidBackend* newBackend)
{
    g_backend = newBackend;
}

HidBackend* KRV_Get_Backend()
{
    return &backend();
}

void KRV_Reset()
{
    clearTable();
    g_nDeviceNum = 0;
    g_nSelectDevice = 0;
    g_nReportLength = 9;
    g_InterfaceGuid = HidInterfaceClass::Hid;
}

void KRV_Set_ReportLength(int payloadLength)
{
    // The extra byte is the report ID in byte 0: payload 8 gives 9 (the start-up value), and 64
    // gives 65.
    g_nReportLength = payloadLength + 1;
}

void KrvSerialFromPath(const char* path, char* out, size_t outSize)
{
    if (outSize == 0)
        return;
    const char* text = path;
    // Two steps move past the second '#': "a#b#SER#c" leaves "SER#c" and then yields "SER". With
    // one '#', the text after it is kept; with none, the whole path is kept.
    for (int step = 0; step < 2; ++step) {
        if (const char* hash = std::strchr(text, '#'))
            text = hash + 1;
    }
    const char* end = std::strchr(text, '#');
    const size_t length = end ? static_cast<size_t>(end - text) : std::strlen(text);
    copyCut(text, length, out, outSize);
}

int32_t KRV_Open_HID(uint16_t vendorId, uint16_t productId)
{
    // The first class that yields any match wins, and g_InterfaceGuid stays on it. When all three
    // fail, it is left on Keyboard.
    for (HidInterfaceClass cls : {HidInterfaceClass::Hid, HidInterfaceClass::Mouse, HidInterfaceClass::Keyboard}) {
        g_InterfaceGuid = cls;
        if (KRV_Find_HID(vendorId, productId) == 0)
            return 0;
    }
    return E_FAIL;
}

int32_t KRV_Find_HID(uint16_t vendorId, uint16_t productId)
{
    // These are cleared first, so a search that finds nothing leaves an empty table, count 0 and
    // selection 0.
    g_nSelectDevice = 0;
    g_nDeviceNum = 0;
    clearTable();
    int n = 0;

    for (const std::string& path : backend().enumerate(g_InterfaceGuid)) {
        auto handle = openDevice(path.c_str());
        if (!handle)
            continue;

        HidAttributes attributes;
        handle->getAttributes(attributes.VendorID, attributes.ProductID, attributes.VersionNumber);
        if (attributes.VendorID != vendorId || attributes.ProductID != productId)
            continue;

        HidCaps caps;
        if (!handle->getCaps(caps))
            continue;
        // Transfers always put 0 in byte 0, so only devices whose feature reports carry ID 0 and
        // have exactly the configured length are kept.
        const int reportId = caps.numberFeatureValueCaps > 0 ? caps.firstFeatureValueReportId : 0;
        if (caps.featureReportByteLength != g_nReportLength || reportId != 0)
            continue;

        // The table holds eight; a further matching device is left out.
        if (n >= KRV_MAX_DEVICES)
            continue;
        HidDeviceEntry& entry = g_HidDevice[n];
        // The path is cut to 255 characters, and the serial is taken from this cut copy.
        copyCut(path.data(), path.size(), entry.DevicePath, sizeof entry.DevicePath);
        KrvSerialFromPath(entry.DevicePath, entry.SerialNumber, sizeof entry.SerialNumber);
        entry.Caps = caps;
        entry.Attributes = attributes;
        ++n;
    }

    if (n == 0)
        return E_FAIL;
    g_nDeviceNum = n;
    return 0;
}

int KRV_Get_DeviceNum()
{
    return g_nDeviceNum;
}

bool KRV_Get_SerialNumber(int index, char* out)
{
    if (index < 0 || index >= g_nDeviceNum || !out)
        return false;
    const char* serial = g_HidDevice[index].SerialNumber;
    copyCut(serial, strnlen(serial, KRV_TEXT_SIZE), out, KRV_TEXT_SIZE);
    return true;
}

void KRV_Select_Device(int index)
{
    // An invalid index selects entry 0 instead of keeping the earlier selection.
    g_nSelectDevice = (index >= 0 && index < g_nDeviceNum) ? index : 0;
}

int KRV_Set_Feature(uint16_t, uint16_t, const uint8_t* payload, uint32_t length)
{
    const HidDeviceEntry& entry = selectedEntry();
    // The handle lives only for this call and is released when the unique_ptr goes out of scope.
    auto handle = openDevice(entry.DevicePath);
    const size_t reportLength = reportLengthOf(entry);
    if (!handle || reportLength == 0)
        return 0;
    g_byReportBuffer[0] = 0;
    // Example: with report length 9, a 64-byte payload sends its first 8 bytes. A shorter payload
    // leaves earlier bytes in the rest of the buffer.
    const size_t n = std::min<size_t>(length, reportLength - 1);
    if (n > 0)
        std::memcpy(g_byReportBuffer + 1, payload, n);
    return handle->setFeature(g_byReportBuffer, reportLength) ? 1 : 0;
}

int KRV_Get_Feature(uint16_t, uint16_t, uint8_t* out, uint32_t length)
{
    const HidDeviceEntry& entry = selectedEntry();
    auto handle = openDevice(entry.DevicePath);
    const size_t reportLength = reportLengthOf(entry);
    if (!handle || reportLength == 0)
        return 0;
    g_byReportBuffer[0] = 0;
    if (!handle->getFeature(g_byReportBuffer, reportLength))
        return 0;
    // Only the bytes after the report ID reach out; past n, out keeps its content.
    const size_t n = std::min<size_t>(length, reportLength - 1);
    if (n > 0)
        std::memcpy(out, g_byReportBuffer + 1, n);
    return 1;
}

// No handle outlives a transfer, so there is nothing to close here.
int KRV_Close_HID()
{
    return 0;
}
