#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One update procedure, of a chip kind the input chooses, against a device whose replies come
// from the input, on a clock that takes no time. Traps, after a line on stderr, when the run
// breaks one of its promises:
// - it ends within a number of transfers and waits bounded by the chip's largest data-report count;
// - progress positions stay within 0 to 100;
// - it succeeds only when every command whose reply is read got an accepting one (its header
//   echoed, the acknowledgement where the command tests it), every checksum the device reported
//   equals what its flash holds, the version picked a record of the chip, the flash holds the image
//   over the verified range, and no crystal question was answered No.
//
// An input is a setup (DeviceReplySetup, as EncodeDeviceReplySetup lays it out) followed by one
// reply op per read of the device:
//   0x00       the reply a sound device gives
//   0x01-0x3F  that reply with bit (op - 1) / 16 of byte (op - 1) % 16 (modulo the payload length) flipped
//   0x40-0x7F  that reply with byte (op & 0x3F) modulo the payload length replaced by the next input byte
//   0x80-0xFD  the next 8 or 64 input bytes as they stand (zeros past the end of the input)
//   0xFE       the sound reply's header with the busy status F0 F0 F0 F0
//   0xFF       the read fails; so does every read after the end of the input
// Sends always succeed. The device is in reply_device.h, the checks of a successful run in
// success_checks.h.

struct DeviceReplySetup {
    enum Flags : uint8_t {
        kAnswerYes = 0x01,     // the crystal question is answered Yes (else No)
        kNoOptionPage = 0x02,  // the build carries no code-option page
    };
    uint8_t kind = 0;  // taken modulo 13
    uint8_t flags = kAnswerYes;
    int8_t securityLevel = 0;
    uint16_t vid = 0x7A3D;  // the job's IDs
    uint16_t pid = 0x7903;
    uint32_t version1 = 0;  // the device's version words, byte 0 the first to arrive
    uint32_t version2 = 0;
    uint8_t option[16] = {};       // the device's code option
    uint8_t imageVersion[4] = {};  // at the version word of each of the kind's records in the image
    std::vector<uint8_t> pattern;  // at most 255 bytes, repeated over the image and the option page
};

inline constexpr size_t kDeviceReplySetupBytes = 36;  // without the pattern

std::vector<uint8_t> EncodeDeviceReplySetup(const DeviceReplySetup& setup);

struct DeviceReplyRun {
    bool ran = false;      // the input held a whole setup
    bool success = false;  // the procedure's result
    size_t consumed = 0;   // input bytes taken (setup and reply ops)
    int sends = 0;
    int reads = 0;
};

DeviceReplyRun RunDeviceReplies(const uint8_t* data, size_t size);
