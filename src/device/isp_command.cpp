/*
 * Runs the 8-byte ISP commands over HID feature reports addressed by m_wVid and m_wPid, which
 * SetVidPid changes for every later call. Each replying command goes through Command8: build a
 * frame, send it, optionally wait, read 8 bytes back, and check that the first four bytes echo the
 * frame. Status bytes 4 to 7 are then tested against kAck only where they carry no data. Enable
 * Erase and Return User Mode only send. The erase result is read later, by a separate
 * GetChipEraseResult call. Checksum8 is shared with the polled set, which passes polled true.
 */
#include "isp_command.h"

#include "delay.h"
#include "isp_frame.h"
#include "krv_hid.h"

#include <cstring>

using namespace isp_frame;

// Targets KV_MAKER_VID with a fixed default product ID until SetVidPid is called.
ISP_Command::ISP_Command()
    : m_wPid(0x7300)
    , m_wVid(KV_MAKER_VID)
    , m_nPollCount(0)
{
    // Bytes a 64-byte command does not list go out as they stand: start them at zero.
    std::memset(m_byOutBuf, 0, sizeof m_byOutBuf);
    std::memset(m_byInBuf, 0, sizeof m_byInBuf);
}

ISP_Command::~ISP_Command() = default;

void ISP_Command::SetVidPid(uint16_t vid, uint16_t pid)
{
    m_wVid = vid;
    m_wPid = pid;
}

bool ISP_Command::Send8(const uint8_t* frame)
{
    return KRV_Set_Feature(m_wVid, m_wPid, frame, 8) != 0;
}

// Send a frame, wait, read the reply and test its header (and status).
int ISP_Command::Command8(uint8_t code, uint8_t subIndex, const uint8_t* params, uint32_t waitMs, bool statusTest,
                         uint8_t* reply)
{
    uint8_t frame[8];
    build(frame, code, subIndex, params);
    if (!Send8(frame))
        return RETURN_OUT_FAILED;
    // A wait of 0 skips the delay, so the read follows the send at once (GetCodeOption, first
    // SetCodeOption part).
    if (waitMs)
        Delay(waitMs);
    std::memset(reply, 0, 8);
    if (!KRV_Get_Feature(m_wVid, m_wPid, reply, 8))
        return RETURN_IN_FAILED;
    // A reply whose first four bytes differ from this frame's, such as one left from another
    // command, fails here.
    if (std::memcmp(reply, frame, 4) != 0)
        return RETURN_HEADER_FAILED;
    // statusTest is false for commands whose bytes 4 to 7 carry data rather than a status.
    if (statusTest && std::memcmp(reply + 4, kAck, 4) != 0)
        return RETURN_ACK_FAILED;
    return RETURN_OK;
}

// The address goes least significant byte first into params[0..1]. statusTest is passed false
// because only two status bytes are tested below. For example, reply[6] = 0x34 and reply[7] = 0x12
// give a sum of 0x1234.
int ISP_Command::Checksum8(uint8_t code, uint8_t subIndex, uint16_t address, uint32_t waitMs, bool polled,
                           uint16_t* sum)
{
    uint8_t params[4] = {};
    putWord(params, address);
    uint8_t reply[8];
    const int result = polled ? Polled8(code, subIndex, params, waitMs, false, reply)
                              : Command8(code, subIndex, params, waitMs, false, reply);
    if (result != RETURN_OK)
        return result;
    // Only the first two status bytes are tested: the last two carry the sum.
    if (reply[4] != kAck[0] || reply[5] != kAck[1])
        return RETURN_ACK_FAILED;
    *sum = static_cast<uint16_t>(reply[6] + 256 * reply[7]);
    return RETURN_OK;
}

int ISP_Command::GetFirmwareVersion(uint32_t* version)
{
    uint8_t reply[8];
    const int result = Command8(kGetFirmwareVersion, 0, nullptr, 5, false, reply);
    if (result == RETURN_OK)
        *version = getDword(reply + 4);
    return result;
}

int ISP_Command::CompareISPPassword(const uint8_t* password)
{
    uint8_t reply[8];
    return Command8(kCompareIspPassword, 0, password, 5, true, reply);
}

int ISP_Command::SetEncryptionAlgorithm(uint8_t algorithm)
{
    const uint8_t params[4] = {0, 0, 0, algorithm};
    uint8_t reply[8];
    return Command8(kSetEncryptionAlgorithm, 0, params, 5, true, reply);
}

int ISP_Command::EnableErase(uint16_t address, uint8_t count)
{
    uint8_t params[4] = {};
    putWord(params, address);
    // Parameter layout: address in bytes 0–1, page count in byte 2, byte 3 zero.
    params[2] = count;
    uint8_t frame[8];
    build(frame, kEnableErase, 0, params);
    return Send8(frame) ? RETURN_OK : RETURN_OUT_FAILED;
}

int ISP_Command::GetChipEraseResult()
{
    // Reads the answer to the Enable Erase sent before; sends nothing of its own.
    uint8_t expected[8];
    // Only the first four bytes of this frame are used, as the header the reply must echo.
    build(expected, kEnableErase, 0, nullptr);
    uint8_t reply[8] = {};
    if (!KRV_Get_Feature(m_wVid, m_wPid, reply, 8))
        return RETURN_IN_FAILED;
    if (std::memcmp(reply, expected, 4) != 0)
        return RETURN_HEADER_FAILED;
    if (std::memcmp(reply + 4, kAck, 4) != 0)
        return RETURN_ACK_FAILED;
    return RETURN_OK;
}

int ISP_Command::EnableProgram(uint16_t address, uint16_t count)
{
    uint8_t params[4];
    putWord(params, address);
    putWord(params + 2, count);
    uint8_t reply[8];
    return Command8(kEnableProgram, 0, params, 5, true, reply);
}

int ISP_Command::GetCheckSum(uint16_t address, uint16_t* sum)
{
    // Both checksum calls use the same command code; the sub-index picks the image sum or the page
    // sum. Each waits 150 ms before reading.
    return Checksum8(kGetCheckSum, kImageSum, address, 150, false, sum);
}

int ISP_Command::GetPageCheckSum(uint16_t address, uint16_t* sum)
{
    return Checksum8(kGetCheckSum, kPageSum, address, 150, false, sum);
}

int ISP_Command::ReturnUserMode()
{
    uint8_t frame[8];
    build(frame, kReturnUserMode, 0, nullptr);
    return Send8(frame) ? RETURN_OK : RETURN_OUT_FAILED;
}

int ISP_Command::SetCodeOption(const uint32_t* option)
{
    uint8_t params[4];
    uint8_t reply[8];
    putDword(params, option[0]);
    // Part 1 is sent only if part 0 succeeded, and it waits 50 ms where part 0 waits none.
    int result = Command8(kSetCodeOption, 0, params, 0, true, reply);
    if (result != RETURN_OK)
        return result;
    putDword(params, option[1]);
    return Command8(kSetCodeOption, 1, params, 50, true, reply);
}

int ISP_Command::GetCodeOption(uint32_t* option)
{
    uint8_t reply[8];
    for (uint8_t part = 0; part < 2; ++part) {
        const int result = Command8(kGetCodeOption, part, nullptr, 0, false, reply);
        if (result != RETURN_OK)
            return result;
        // option[0] stays written even if part 1 then fails.
        option[part] = getDword(reply + 4);
    }
    return RETURN_OK;
}

int ISP_Command::GetCodeOption4(uint32_t* option)
{
    uint8_t reply[8];
    // Same as GetCodeOption, but with sub-indices 0 to 3.
    for (uint8_t part = 0; part < 4; ++part) {
        const int result = Command8(kGetCodeOption, part, nullptr, 0, false, reply);
        if (result != RETURN_OK)
            return result;
        option[part] = getDword(reply + 4);
    }
    return RETURN_OK;
}

bool ISP_Command::WriteData8(const uint8_t* data, int)
{
    // The length argument is ignored: exactly 8 bytes go out, with no framing and no reply check.
    return KRV_Set_Feature(m_wVid, m_wPid, data, 8) != 0;
}

bool ISP_Command::ReadData8(uint8_t* data, int)
{
    return KRV_Get_Feature(m_wVid, m_wPid, data, 8) != 0;
}
