// Polled command set: the boot code answers a command only when asked with Enable Check Data.
#include "isp_command.h"

#include "delay.h"
#include "isp_frame.h"
#include "krv_hid.h"

#include <cstring>

using namespace isp_frame;

namespace {
constexpr int kMaxBusyReplies = 50;  // about one second of polling
}

// After this command is sent, the reply is read every 10 ms while its bytes 4 to 7 equal kBusy.
// The poll stops at the first other status, or at the 50th busy reply. Example: busy, busy, then
// ack takes three reads and leaves m_nPollCount at 2.
int ISP_Command::EnableCheckData(uint8_t* reply)
{
    uint8_t frame[8];
    build(frame, kEnableCheckData, 0, nullptr);
    if (!Send8(frame))
        return RETURN_OUT_FAILED;
    // The count is reset only after a successful send, so a failed send leaves the previous poll's
    // count.
    m_nPollCount = 0;
    Delay(10);
    if (!KRV_Get_Feature(m_wVid, m_wPid, reply, 8))
        return RETURN_IN_FAILED;
    // A device that stays busy does not fail the poll: the caller's tests judge the last reply.
    while (std::memcmp(reply + 4, kBusy, 4) == 0) {
        if (++m_nPollCount >= kMaxBusyReplies)
            break;
        Delay(10);
        if (!KRV_Get_Feature(m_wVid, m_wPid, reply, 8))
            return RETURN_IN_FAILED;
    }
    return RETURN_OK;
}

// Works like Command8, except the reply is fetched through EnableCheckData. The echo is compared
// with this command's frame, not the poll frame, so the reply must answer this command.
int ISP_Command::Polled8(uint8_t code, uint8_t subIndex, const uint8_t* params, uint32_t waitMs, bool statusTest,
                        uint8_t* reply)
{
    uint8_t frame[8];
    build(frame, code, subIndex, params);
    if (!Send8(frame))
        return RETURN_OUT_FAILED;
    Delay(waitMs);
    std::memset(reply, 0, 8);
    const int result = EnableCheckData(reply);
    if (result != RETURN_OK)
        return result;
    if (std::memcmp(reply, frame, 4) != 0)
        return RETURN_HEADER_FAILED;
    if (statusTest && std::memcmp(reply + 4, kAck, 4) != 0)
        return RETURN_ACK_FAILED;
    return RETURN_OK;
}

// Only a header mismatch is retried, and the second result is returned as it is.
int ISP_Command::EnterISPMode()
{
    // A header mismatch gets one more try; the status bytes are never tested.
    uint8_t reply[8];
    const int result = Polled8(kEnterIspMode, 0, nullptr, 5, false, reply);
    if (result != RETURN_HEADER_FAILED)
        return result;
    return Polled8(kEnterIspMode, 0, nullptr, 5, false, reply);
}

int ISP_Command::GetFirmwareVersion2(uint32_t* version)
{
    uint8_t reply[8];
    const int result = Polled8(kGetFirmwareVersion2, 0, nullptr, 5, false, reply);
    if (result == RETURN_OK)
        *version = getDword(reply + 4);
    return result;
}

int ISP_Command::CompareISPPassword2(const uint8_t* password)
{
    uint8_t reply[8];
    return Polled8(kCompareIspPassword2, 0, password, 5, true, reply);
}

int ISP_Command::SetEncryptionAlgorithm2(uint8_t algorithm)
{
    const uint8_t params[4] = {0, 0, 0, algorithm};
    uint8_t reply[8];
    return Polled8(kSetEncryptionAlgorithm2, 0, params, 5, true, reply);
}

int ISP_Command::EnableErase2(uint16_t address, uint8_t count)
{
    // Packs the address least significant byte first, with the count in byte 2, matching the
    // layout of EnableErase.
    const uint8_t params[4] = {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), count, 0};
    uint8_t frame[8];
    build(frame, kEnableErase2, 0, params);
    return Send8(frame) ? RETURN_OK : RETURN_OUT_FAILED;
}

int ISP_Command::GetChipEraseResult2()
{
    // Only the poll: it reports on the Enable Erase sent before.
    uint8_t expected[8];
    // The expected header comes from an Enable Erase2 frame, since the poll reports on that
    // earlier command.
    build(expected, kEnableErase2, 0, nullptr);
    uint8_t reply[8] = {};
    const int result = EnableCheckData(reply);
    if (result != RETURN_OK)
        return result;
    if (std::memcmp(reply, expected, 4) != 0)
        return RETURN_HEADER_FAILED;
    if (std::memcmp(reply + 4, kAck, 4) != 0)
        return RETURN_ACK_FAILED;
    return RETURN_OK;
}

int ISP_Command::EnableProgram2(uint16_t address, uint16_t count)
{
    const uint8_t params[4] = {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                               static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
    uint8_t reply[8];
    return Polled8(kEnableProgram2, 0, params, 5, true, reply);
}

int ISP_Command::GetCheckSum2(uint16_t address, uint16_t* sum)
{
    // Polled, sub-index 0, with an 80 ms wait before the poll.
    return Checksum8(kGetCheckSum2, 0, address, 80, true, sum);
}

int ISP_Command::ReturnUserMode2()
{
    uint8_t frame[8];
    // No reply is polled for.
    build(frame, kReturnUserMode2, 0, nullptr);
    return Send8(frame) ? RETURN_OK : RETURN_OUT_FAILED;
}

int ISP_Command::SetCodeOption2(const uint32_t* option)
{
    uint8_t params[4];
    uint8_t reply[8];
    for (uint8_t part = 0; part < 2; ++part) {
        for (int i = 0; i < 4; ++i)
            params[i] = static_cast<uint8_t>(option[part] >> (8 * i));
        const int result = Polled8(kSetCodeOption2, part, params, part == 0 ? 5 : 50, true, reply);
        if (result != RETURN_OK)
            return result;
    }
    return RETURN_OK;
}

int ISP_Command::GetCodeOption2(uint32_t* option)
{
    uint8_t reply[8];
    for (uint8_t part = 0; part < 2; ++part) {
        const int result = Polled8(kGetCodeOption2, part, nullptr, 5, false, reply);
        if (result != RETURN_OK)
            return result;
        // option[0] stays written even if part 1 then fails.
        option[part] = getDword(reply + 4);
    }
    return RETURN_OK;
}
