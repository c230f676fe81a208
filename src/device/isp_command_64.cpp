// 64-byte command set of the 32-bit boot code: commands framed in m_byOutBuf, whole 64-byte reports.
#include "isp_command.h"

#include "delay.h"
#include "isp_frame.h"
#include "krv_hid.h"

#include <cstring>

using namespace isp_frame;

namespace {
constexpr uint32_t kWaitMs = 10;  // before a send-only command's send; between send and read
}

bool ISP_Command::Send64()
{
    return KRV_Set_Feature(m_wVid, m_wPid, m_byOutBuf, 64) != 0;
}

// Send m_byOutBuf as it stands, wait, read the reply into m_byInBuf and test its header (and status).
int ISP_Command::Command64(bool statusTest)
{
    if (!Send64())
        return RETURN_OUT_FAILED;
    Delay(kWaitMs);
    if (!KRV_Get_Feature(m_wVid, m_wPid, m_byInBuf, 64))
        return RETURN_IN_FAILED;
    if (std::memcmp(m_byInBuf, m_byOutBuf, 4) != 0)
        return RETURN_HEADER_FAILED;
    if (statusTest && std::memcmp(m_byInBuf + 4, kAck, 4) != 0)
        return RETURN_ACK_FAILED;
    return RETURN_OK;
}

int ISP_Command::GetFirmwareVersion64(uint32_t* version1, uint32_t* version2)
{
    header(m_byOutBuf, kGetFirmwareVersion, 0);
    const int result = Command64(false);
    if (result != RETURN_OK)
        return result;
    *version1 = getDword(m_byInBuf + 8);
    *version2 = getDword(m_byInBuf + 12);
    return RETURN_OK;
}

int ISP_Command::CompareISPPassword64(uint16_t, uint16_t)
{
    // The 32-bit boot code takes no password; the command is sent all the same.
    header(m_byOutBuf, kCompareIspPassword, 0);
    std::memset(m_byOutBuf + 6, 0, 4);
    // Two waits on purpose. A send-only command gets no reply that would tell when the boot code
    // can take the next report, so it waits before its send. This one and Set Encryption
    // Algorithm come right after a read of the device (the version, the verify status) and wait
    // twice as long as Enable Erase: two waits of about 20 ms each (delay.h).
    Delay(kWaitMs);
    Delay(kWaitMs);
    return Send64() ? RETURN_OK : RETURN_OUT_FAILED;
}

int ISP_Command::SetEncryptionAlgorithm64(const uint8_t* parameter)
{
    header(m_byOutBuf, kSetEncryptionAlgorithm, 0);
    std::memcpy(m_byOutBuf + 4, parameter, 4);
    std::memset(m_byOutBuf + 8, 0, 5);
    // Two waits on purpose, as for Compare ISP Password.
    Delay(kWaitMs);
    Delay(kWaitMs);
    return Send64() ? RETURN_OK : RETURN_OUT_FAILED;
}

int ISP_Command::EnableErase64(uint16_t address, uint8_t count)
{
    header(m_byOutBuf, kEnableErase, 0);
    putWord(m_byOutBuf + 4, address);
    m_byOutBuf[6] = 0;
    m_byOutBuf[7] = 0;
    m_byOutBuf[8] = count;
    m_byOutBuf[9] = 0;
    Delay(kWaitMs);
    return Send64() ? RETURN_OK : RETURN_OUT_FAILED;
}

int ISP_Command::EnableProgram64(uint32_t address, uint16_t count)
{
    header(m_byOutBuf, kEnableProgram, 0);
    putDword(m_byOutBuf + 4, address);
    putWord(m_byOutBuf + 8, count);
    return Command64(true);
}

bool ISP_Command::WriteData64(const uint8_t* data, int)
{
    return KRV_Set_Feature(m_wVid, m_wPid, data, 64) != 0;
}

bool ISP_Command::ReadData64(uint8_t* data, int)
{
    return KRV_Get_Feature(m_wVid, m_wPid, data, 64) != 0;
}
