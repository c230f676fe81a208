#pragma once

#include "sim_chip_table.h"

#include <array>
#include <cstddef>
#include <cstdint>

// How the simulated firmware reads a set: the user firmware's head, the frames of the three
// command sets and what each command asks. Written from the chips' documentation apart from the
// tool's frame code, so that a wrong code or offset in the tool still shows. Multi-byte values
// are little-endian.

namespace sim {

// Bytes 0-6 of a request to the user firmware; byte 7 is the request.
inline constexpr uint8_t kUserHead[7] = {0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33};
inline constexpr uint8_t kAck[4] = {0xFA, 0xFA, 0xFA, 0xFA};   // status: done
inline constexpr uint8_t kBusy[4] = {0xF0, 0xF0, 0xF0, 0xF0};  // status: polled set, not done yet
// Header of the polled set's acknowledgement of a data report.
inline constexpr uint8_t kDataAckHeader[4] = {0x25, 0xAA, 0x55, 0x00};

inline void putWord(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void putDword(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Byte `index` (0: the lowest) of a word.
inline uint8_t byteOf(uint32_t word, int index)
{
    return static_cast<uint8_t>(word >> (8 * index));
}

inline uint16_t getWord(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

inline uint32_t getDword(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// A set of at least 8 bytes that starts with the user firmware's head.
bool isUserHead(const uint8_t* payload, size_t size);
// A set of at least 8 bytes shaped as a command frame: code, AA 55, sub-index, parameters.
bool isFrame(const uint8_t* payload, size_t size);

// What a command asks, in whichever set it comes. Codes of the direct set; the polled set adds
// 0x20; the 64-byte set knows 01 to 05 and the 8-byte Return User Mode.
enum class Command {
    EnterIspMode,            // polled set only (20)
    GetFirmwareVersion,      // 01
    CompareIspPassword,      // 02
    SetEncryptionAlgorithm,  // 03; the 64-byte set's carries the security parameter
    EnableErase,             // 04
    EnableProgram,           // 05
    GetCheckSum,             // 06; sub-index 0 the chip, 1 a page
    ReturnUserMode,          // 07
    SetCodeOption,           // 08; sub-index: the 4-byte part
    GetCodeOption,           // 09; sub-index: the 4-byte part
    EnableCheckData,         // polled set only (2A): makes the last command's answer readable
    Unknown,
};

struct CommandFrame {
    Command command = Command::Unknown;
    uint8_t code = 0;      // byte 0 as sent
    uint8_t subIndex = 0;  // byte 3
    // Enable Erase, Enable Program, Get Check Sum: word address (bytes 4-5); the 64-byte Enable
    // Program: flash byte (bytes 4-7).
    uint32_t address = 0;
    // Enable Erase: the chip erase's count or the pages (byte 6; 64-byte set: byte 8); Enable
    // Program: data reports that follow (bytes 6-7; 64-byte set: bytes 8-9).
    uint32_t count = 0;
    // Bytes 4-7: the password, a code-option part, the 64-byte set's security parameter; the
    // 8-byte sets' Set Encryption Algorithm carries the algorithm in the last.
    std::array<uint8_t, 4> params{};
};

// `frame`: a set that isFrame accepts, `size` bytes long (bytes past it read as 0).
CommandFrame decodeFrame(CommandSet set, const uint8_t* frame, size_t size);

} // namespace sim
