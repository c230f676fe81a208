#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The only way the HID access layer reaches the operating system. The hidraw
// backend is the default; tests plug a simulated one in with KRV_Set_Backend.

enum class HidInterfaceClass { Hid, Mouse, Keyboard };  // searched in this order

struct HidCaps {
    uint16_t featureReportByteLength = 0;  // longest feature report, report ID byte included
    int numberFeatureValueCaps = 0;
    int firstFeatureValueReportId = -1;    // -1: the value caps could not be read ("none")
};

class HidDeviceHandle {
public:
    virtual ~HidDeviceHandle() = default;
    virtual bool getAttributes(uint16_t& vendorId, uint16_t& productId, uint16_t& version) = 0;
    virtual bool getCaps(HidCaps& caps) = 0;                              // false: no preparsed data
    // report[0] is the report ID; length counts it.
    virtual bool setFeature(const uint8_t* report, size_t length) = 0;
    virtual bool getFeature(uint8_t* report, size_t length) = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    virtual std::vector<std::string> enumerate(HidInterfaceClass cls) = 0;  // interface paths, in order
    // readWrite false is the fallback when a read-write open is refused: the hidraw backend then
    // opens the node read-only (its feature-report requests need no write access). Null: the open
    // failed.
    virtual std::unique_ptr<HidDeviceHandle> open(const std::string& path, bool readWrite) = 0;
};

void KRV_Set_Backend(HidBackend* backend);  // null restores the hidraw backend
HidBackend* KRV_Get_Backend();
