#pragma once

// The 8-byte ISP frame shared by the command sets: code, AA 55, sub-index, four parameter bytes.

#include <cstdint>
#include <cstring>

namespace isp_frame {

inline constexpr uint8_t kAck[4] = {0xFA, 0xFA, 0xFA, 0xFA};
inline constexpr uint8_t kBusy[4] = {0xF0, 0xF0, 0xF0, 0xF0};

// Command codes, byte 0 of a frame. The direct set; the 64-byte set uses 0x01 to 0x05 of it.
inline constexpr uint8_t kGetFirmwareVersion = 0x01;
inline constexpr uint8_t kCompareIspPassword = 0x02;
inline constexpr uint8_t kSetEncryptionAlgorithm = 0x03;
inline constexpr uint8_t kEnableErase = 0x04;
inline constexpr uint8_t kEnableProgram = 0x05;
inline constexpr uint8_t kGetCheckSum = 0x06;
inline constexpr uint8_t kReturnUserMode = 0x07;
inline constexpr uint8_t kSetCodeOption = 0x08;
inline constexpr uint8_t kGetCodeOption = 0x09;
// The polled set.
inline constexpr uint8_t kEnterIspMode = 0x20;
inline constexpr uint8_t kGetFirmwareVersion2 = 0x21;
inline constexpr uint8_t kCompareIspPassword2 = 0x22;
inline constexpr uint8_t kSetEncryptionAlgorithm2 = 0x23;
inline constexpr uint8_t kEnableErase2 = 0x24;
inline constexpr uint8_t kEnableProgram2 = 0x25;
inline constexpr uint8_t kGetCheckSum2 = 0x26;
inline constexpr uint8_t kReturnUserMode2 = 0x27;
inline constexpr uint8_t kSetCodeOption2 = 0x28;
inline constexpr uint8_t kGetCodeOption2 = 0x29;
inline constexpr uint8_t kEnableCheckData = 0x2A;

// Sub-index of Get Check Sum (0x06): the whole image or one page.
inline constexpr uint8_t kImageSum = 0;
inline constexpr uint8_t kPageSum = 1;

// Writes bytes 0 to 3 of a frame: the code, AA 55 and the sub-index. The bytes after them are
// left as they are.
inline void header(uint8_t* frame, uint8_t code, uint8_t subIndex)
{
    frame[0] = code;
    frame[1] = 0xAA;
    frame[2] = 0x55;
    frame[3] = subIndex;
}

// Writes a whole 8-byte frame: the header, then params in bytes 4 to 7, or zeros without params.
inline void build(uint8_t* frame, uint8_t code, uint8_t subIndex, const uint8_t* params)
{
    std::memset(frame, 0, 8);
    header(frame, code, subIndex);
    if (params)
        std::memcpy(frame + 4, params, 4);
}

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

inline uint32_t getDword(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

} // namespace isp_frame
