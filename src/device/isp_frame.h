#pragma once

// The 8-byte ISP frame shared by the command sets: code, AA 55, sub-index, four parameter bytes.

#include <cstdint>
#include <cstring>

namespace isp_frame {

inline constexpr uint8_t kAck[4] = {0xFA, 0xFA, 0xFA, 0xFA};
inline constexpr uint8_t kBusy[4] = {0xF0, 0xF0, 0xF0, 0xF0};

// Writes bytes 0 to 3 (and 4 to 7 when params is given) of a frame.
inline void header(uint8_t* frame, uint8_t code, uint8_t subIndex)
{
    frame[0] = code;
    frame[1] = 0xAA;
    frame[2] = 0x55;
    frame[3] = subIndex;
}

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
