#include "device_reply_harness.h"

#include <cstddef>
#include <cstdint>

// A USB device is outside input: its replies choose the chip-info record, offsets and loop counts.
// The harness traps on any promise the run breaks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunDeviceReplies(data, size);
    return 0;
}
