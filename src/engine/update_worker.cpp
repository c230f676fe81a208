/*
 * Maps a chip kind to its update procedure through a fixed table, and runs one update job. The
 * worker walks the job's device mask bit by bit. For each set bit it selects the device in the
 * access layer, numbers it in the job and calls the procedure, then posts the last result to the
 * job's window. A kind outside the table gives a null procedure, which the worker handles like a
 * missing device.
 */
#include "update_worker.h"

#include "chip_catalogue.h"
#include "delay.h"
#include "krv_hid.h"
#include "update_job.h"
#include "update_procedures.h"

namespace {

constexpr uint32_t kDeviceGapMs = 500;

constexpr UpdateProcedure kProcedureOfKind[KIND_COUNT] = {
    IspProcedure_KV8F6130,   // 0
    IspProcedure_KV8F6150,   // 1
    IspProcedure_KV8F6160,   // 2
    IspProcedure_KV8F6130B,  // 3
    IspProcedure_KV8F6150B,  // 4
    IspProcedure_KV8F6160,   // 5
    IspProcedure_KV8F61R50,  // 6
    IspProcedure_KV8F6150B,  // 7
    IspProcedure_KV8F6147D,  // 8
    IspProcedure_KV32,       // 9
    IspProcedure_KV32,       // 10
    IspProcedure_KV32,       // 11
    IspProcedure_KV8F61R48B, // 12
};

} // namespace

UpdateProcedure UpdateProcedureForKind(int kind)
{
    return (kind >= 0 && kind < KIND_COUNT) ? kProcedureOfKind[kind] : nullptr;
}

unsigned IspUpdateThreadProc(void* param)
{
    auto* job = static_cast<UpdateJob*>(param);
    if (!job)
        return 0;
    bool result = false;
    const UpdateProcedure procedure = UpdateProcedureForKind(job->Kind);
    int mask = job->DeviceMask;
    // The mask is an int, so the loop ends once every set bit has been shifted out, and a negative
    // mask runs no device.
    for (int index = 0; mask > 0; ++index) {
        if (mask & 1) {
            // A bit past the devices found names no device: the access layer would take it for
            // entry 0 and update that device again.
            if (index < KRV_Get_DeviceNum() && procedure) {
                KRV_Select_Device(index);
                job->DeviceNo = index + 1;
                result = procedure(job);
            } else {
                AddLog(QStringLiteral("No device to update."), DlgItem{job->DialogWnd, job->ListId});
                result = false;
            }
        }
        mask >>= 1;
        // The pause follows every bit position, clear ones too: mask 0b101 waits three times.
        Delay(kDeviceGapMs);
    }
    if (job->DialogWnd)
        job->DialogWnd->postUpdateComplete(result);
    return 0;
}
