#pragma once

#include "run_window.h"

#include <QString>

#include <cstdint>

class ISP_Command;

// The record handed to the worker: filled by Start before the worker starts, read by the worker
// side only. The pointers point into the main window, which outlives every run.
struct UpdateJob {
    int DeviceMask = 0;       // bit i: entry i of the device table is updated
    int Kind = 0;             // CHIP_KIND of the run
    int DeviceNo = 0;         // 1-based number of the device being updated
    int PacketDelay = 0;      // ms after each data report
    int EraseStepDelay = 0;   // ms after each erase progress step
    int ProgressDelay = 0;    // ms after each progress update while programming
    int ProgressId = 0;       // control IDs in DialogWnd
    int ListId = 0;
    int StatusId = 0;
    ISP_Command* Isp = nullptr;
    RunWindow* DialogWnd = nullptr;
    uint16_t Vid = 0;
    uint16_t Pid = 0;
    uint8_t* Password = nullptr;  // 4 packed BCD bytes
    uint8_t* UiState = nullptr;   // the window's saved UI state; bits 0-1 take the stage
    int SecurityLevel = 0;
};

// Where a run shows its course: the window and its progress bar, message list and stage text.
struct RunControls {
    RunWindow* window = nullptr;
    int progressId = 0;
    int listId = 0;
    int statusId = 0;
};

// The job of a run of `kind` (a kind of the catalogue) over the devices of deviceMask, searched
// under vid and pid: the waits come from the kind's delay class, the rest as given. DeviceNo is
// the worker's to set.
UpdateJob MakeUpdateJob(int kind, int deviceMask, uint16_t vid, uint16_t pid, ISP_Command* isp,
                        const RunControls& controls, uint8_t* password, uint8_t* uiState, int securityLevel = 0);

extern UpdateJob g_UpdateJob;
extern uint32_t g_dwDeviceFwVersion[2];  // version words the boot code reported

enum PROGRESS_STEP {
    STEP_CHIP_ERASING = 0,
    STEP_PROGRAMMING = 1,
    STEP_ISP_PROGRAM = 2,
    STEP_DATA_VERIFYING = 3,
};

// Bits of the UI state byte.
enum UI_STATE : uint8_t {
    UIS_STEP_MASK = 0x03,
    UIS_FIRMWARE_LOADED = 0x08,
    UIS_LOAD_ENABLED = 0x10,
    UIS_PASSWORD_ENABLED = 0x20,
    UIS_DEVICE_MODE_ENABLED = 0x40,
    UIS_VIDPID_EDITABLE = 0x80,
    UIS_INITIAL = 0xF2,
};

// Rows of g_strOperationName: the operation a failed step names in its log line. A command's row
// names its code; the polled sequence logs some of its commands under the direct set's rows.
enum OperationRow : int {
    kRowGetFirmwareVersion = 1,
    kRowCompareIspPassword = 2,
    kRowSetEncryptionAlgorithm = 3,
    kRowEnableErase = 4,
    kRowEnableProgram = 5,
    kRowGetCheckSum = 6,
    kRowReturnUserMode = 7,
    kRowSetCodeOption = 8,
    kRowGetCodeOption = 9,
    kRowNotThisChip = 10,         // the version names another chip
    kRowUnsupportedVariant = 11,  // the version names a variant without a sequence
    kRowImageVersion = 12,        // the image's version does not match the device's
    kRowEnterIspMode = 13,
    kRowGetFirmwareVersion2 = 14,
    kRowCompareIspPassword2 = 15,
    kRowSetEncryptionAlgorithm2 = 16,
    kRowEnableErase2 = 17,
    kRowEnableProgram2 = 18,
    kRowGetCheckSum2 = 19,
    kRowReturnUserMode2 = 20,
    kRowSetCodeOption2 = 21,
    kRowGetCodeOption2 = 22,
    kRowEnableCheckData = 23,
    kOperationRowCount = 24,
};

extern const QString g_strProgressStep[4];
extern const QString g_strResultLabel[6];
extern const QString g_strOperationName[kOperationRowCount];

// true for RETURN_OK; otherwise logs "<result label><operation> Failed!!" and returns false.
bool CheckIspResult(int code, int operationRow, DlgItem logTarget);
// The worker side's log sink: the text is discarded.
void AddLog(QString text, DlgItem list);
// Stage text of step & 7 into the control; 4 to 7 leave it unchanged.
void SetStepText(uint8_t step, DlgItem statusWindow);
