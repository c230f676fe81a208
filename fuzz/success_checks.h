#pragma once

#include <cstdint>
#include <vector>

// The promises of the device-reply harness (device_reply_harness.h) and the trap for a broken one.

namespace device_replies {

class ReplyDevice;

// Writes "device replies: <what>" to stderr and traps.
[[noreturn]] void broken(const char* what);

// The promises of a run that the procedure called a success: every reply read was accepting,
// a blank check came before and a verify after programming, the version is one of the chip's, and
// the flash holds `image` over the verified range. `answeredNo`: the crystal question was
// answered No.
void checkSuccess(int kind, const ReplyDevice& device, bool answeredNo, const std::vector<uint8_t>& image);

} // namespace device_replies
