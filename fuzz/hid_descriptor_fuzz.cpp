#include "hid_report_descriptor.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HidCaps caps;
    if (ParseHidReportDescriptor(data, size, caps) && caps.numberFeatureValueCaps > 0) {
        // A parsed descriptor always names a report length that holds the report ID byte.
        if (caps.featureReportByteLength < 1)
            __builtin_trap();
    }
    return 0;
}
