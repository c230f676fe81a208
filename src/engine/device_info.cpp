/*
 * Sends the device-information request, waits 10 ms, reads one report back, and FormatRevWord
 * prints its REV word with at least two hex digits.
 */
#include "device_info.h"

#include "delay.h"
#include "krv_hid.h"

bool RequestDeviceInfo(uint16_t vid, uint16_t pid, uint16_t* rev)
{
    uint8_t request[64] = {0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33, 0x01};
    if (!KRV_Set_Feature(vid, pid, request, sizeof request))
        return false;
    Delay(10);
    uint8_t reply[64] = {};
    if (!KRV_Get_Feature(vid, pid, reply, sizeof reply))
        return false;
    *rev = static_cast<uint16_t>(reply[0] | (reply[1] << 8));
    return true;
}

QString FormatRevWord(uint16_t rev)
{
    return QString::asprintf("0x%02X", unsigned(rev));
}
