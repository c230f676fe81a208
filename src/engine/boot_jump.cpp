/*
 * Asks the selected device's user firmware to jump into its boot code. After a sent report it
 * waits 10 ms; on failure it logs the error and shows a message box before returning false.
 */
#include "boot_jump.h"

#include "chip_catalogue.h"
#include "delay.h"
#include "krv_hid.h"
#include "run_window.h"
#include "update_job.h"

bool ReturnBootMode(RunWindow* window, uint16_t vid, uint16_t pid, int kind)
{
    // Three byte/complement pairs, then the request code: the polled chip's firmware answers 0x81.
    const uint8_t request[8] = {0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33,
                                uint8_t(kind == KIND_KV8F61R50 ? 0x81 : 0xCC)};
    if (KRV_Set_Feature(vid, pid, request, sizeof request)) {
        Delay(10);
        return true;
    }
    // The log line is written even when window is null; only the box needs a window.
    AddLog(QStringLiteral("Return Boot Mode Failed!!"), DlgItem{window, 0});
    if (window)
        window->messageBox(QStringLiteral("Return Boot Mode Failed!!"), QStringLiteral("Error"), MB_OK);
    return false;
}
