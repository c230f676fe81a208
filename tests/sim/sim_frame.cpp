/*
 * Sorts sets reaching the simulated boot code into user-firmware requests and command frames, and
 * decodes frames. isUserHead and isFrame check the shape of a set. decodeFrame reads the code byte
 * according to the command set, maps it to a Command, and pulls out the address and count fields
 * where the command has them. A code it does not know leaves Command::Unknown, but the raw code,
 * sub-index and parameters are still filled in.
 */
#include "sim_frame.h"

#include <algorithm>
#include <cstring>

namespace sim {

bool isUserHead(const uint8_t* payload, size_t size)
{
    // Only the 7 head bytes are compared. The size check guarantees that byte 7, the request,
    // exists.
    return size >= 8 && std::memcmp(payload, kUserHead, sizeof kUserHead) == 0;
}

bool isFrame(const uint8_t* payload, size_t size)
{
    // Byte 0 is the command code, so only the AA 55 marker is checked.
    return size >= 8 && payload[1] == 0xAA && payload[2] == 0x55;
}

CommandFrame decodeFrame(CommandSet set, const uint8_t* frame, size_t size)
{
    // A zeroed 10-byte copy lets short frames read 0 past their size and reach the Wide set's
    // count in bytes 8-9. An 8-byte Wide Enable Program therefore decodes count 0.
    uint8_t bytes[10] = {};
    std::memcpy(bytes, frame, std::min(size, sizeof bytes));
    CommandFrame decoded;
    decoded.code = bytes[0];
    decoded.subIndex = bytes[3];
    std::copy_n(bytes + 4, 4, decoded.params.begin());

    // In the Wide set, Enable Program takes a 32-bit byte address from bytes 4-7 and its count
    // from bytes 8-9. Enable Erase keeps a 16-bit address and reads its count from byte 8.
    if (set == CommandSet::Wide) {
        switch (decoded.code) {
        case 0x01: decoded.command = Command::GetFirmwareVersion; break;
        case 0x02: decoded.command = Command::CompareIspPassword; break;
        case 0x03: decoded.command = Command::SetEncryptionAlgorithm; break;
        case 0x04:
            decoded.command = Command::EnableErase;
            decoded.address = getWord(bytes + 4);
            decoded.count = bytes[8];
            break;
        case 0x05:
            decoded.command = Command::EnableProgram;
            decoded.address = getDword(bytes + 4);
            decoded.count = getWord(bytes + 8);
            break;
        case 0x07: decoded.command = Command::ReturnUserMode; break;
        default: break;
        }
        return decoded;
    }

    uint8_t code = decoded.code;
    // Polled codes 0x20 and 0x2A have commands of their own. Codes 0x21 to 0x29 drop 0x20 and
    // share the direct switch, so 0x26 becomes 06, GetCheckSum. Any other code stays Unknown,
    // while decoded.code keeps the byte as sent.
    if (set == CommandSet::Polled) {
        if (code == 0x20) {
            decoded.command = Command::EnterIspMode;
            return decoded;
        }
        if (code == 0x2A) {
            decoded.command = Command::EnableCheckData;
            return decoded;
        }
        if (code < 0x21 || code > 0x29)
            return decoded;
        code = static_cast<uint8_t>(code - 0x20);
    }
    switch (code) {
    case 0x01: decoded.command = Command::GetFirmwareVersion; break;
    case 0x02: decoded.command = Command::CompareIspPassword; break;
    case 0x03: decoded.command = Command::SetEncryptionAlgorithm; break;
    case 0x04:
        decoded.command = Command::EnableErase;
        decoded.address = getWord(bytes + 4);
        decoded.count = bytes[6];
        break;
    case 0x05:
        decoded.command = Command::EnableProgram;
        decoded.address = getWord(bytes + 4);
        decoded.count = getWord(bytes + 6);
        break;
    case 0x06:
        decoded.command = Command::GetCheckSum;
        decoded.address = getWord(bytes + 4);
        break;
    case 0x07: decoded.command = Command::ReturnUserMode; break;
    case 0x08: decoded.command = Command::SetCodeOption; break;
    case 0x09: decoded.command = Command::GetCodeOption; break;
    default: break;
    }
    return decoded;
}

} // namespace sim
