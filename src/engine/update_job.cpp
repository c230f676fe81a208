/*
 * Builds the record a worker run reads, holds the text tables for stage names, result labels and
 * operation names, and turns command result codes into log lines. MakeUpdateJob copies the
 * controls and pointers as given and takes its three waits from the kind's delay class.
 * CheckIspResult and SetStepText index the tables and leave out text for values outside them.
 * AddLog receives every line and drops it, so a failed step shows only through its false return
 * and the progress bar.
 */
#include "update_job.h"

#include "chip_catalogue.h"
#include "isp_command.h"

UpdateJob g_UpdateJob;
uint32_t g_dwDeviceFwVersion[2] = {0, 0};

UpdateJob MakeUpdateJob(int kind, int deviceMask, uint16_t vid, uint16_t pid, ISP_Command* isp,
                        const RunControls& controls, uint8_t* password, uint8_t* uiState, int securityLevel)
{
    // kind indexes g_KindDelayClass with no range test here, so it must be a kind of the
    // catalogue; DeviceNo stays 0 for the worker to set.
    const DelayClass& delays = g_DelayClass[g_KindDelayClass[kind]];
    UpdateJob job;
    job.DeviceMask = deviceMask;
    job.Kind = kind;
    job.PacketDelay = delays.PacketMs;
    job.EraseStepDelay = delays.EraseStepMs;
    job.ProgressDelay = delays.ProgressMs;
    job.ProgressId = controls.progressId;
    job.ListId = controls.listId;
    job.StatusId = controls.statusId;
    job.Isp = isp;
    job.DialogWnd = controls.window;
    job.Vid = vid;
    job.Pid = pid;
    job.Password = password;
    job.UiState = uiState;
    job.SecurityLevel = securityLevel;
    return job;
}

const QString g_strProgressStep[4] = {
    QStringLiteral("Chip Erasing"),
    QStringLiteral("Programming"),
    QStringLiteral("ISP Program"),
    QStringLiteral("Data Verifying"),
};

const QString g_strResultLabel[6] = {
    QStringLiteral("Command Out :"),
    QStringLiteral("Command In :"),
    QStringLiteral("Command Header :"),
    QStringLiteral("Command Sequence :"),
    QStringLiteral("Command Response :"),
    QStringLiteral("Command OK:"),
};

// The entries follow the OperationRow values one for one, so a row added to the enum needs its
// text at the same index here.
const QString g_strOperationName[kOperationRowCount] = {
    QStringLiteral("Dummy"),
    QStringLiteral("Get Firmware Version (0x01)"),
    QStringLiteral("Compare ISP Password (0x02)"),
    QStringLiteral("Set Encryption Algorithm (0x03)"),
    QStringLiteral("Enable Erase (0x04)"),
    QStringLiteral("Enable Program (0x05)"),
    QStringLiteral("Get Check Sum (0x06)"),
    QStringLiteral("Return User Mode (0x07)"),
    QStringLiteral("Set Code Option (0x08)"),
    QStringLiteral("Get Code Option (0x09)"),
    QStringLiteral("FW Version is not for this chip. "),
    QStringLiteral("This FW Version. is not supported. "),
    QStringLiteral("FW Version in KV8 does not match that of USB Device. "),
    QStringLiteral("Enter ISP Mode (0x20) "),
    QStringLiteral("Get Firmware Version (0x21)"),
    QStringLiteral("Compare ISP Password (0x22)"),
    QStringLiteral("Set Encryption Algorithm (0x23)"),
    QStringLiteral("Enable Erase (0x24)"),
    QStringLiteral("Enable Program (0x25)"),
    QStringLiteral("Get Check Sum (0x26)"),
    QStringLiteral("Return User Mode (0x27)"),
    QStringLiteral("Set Code Option (0x28)"),
    QStringLiteral("Get Code Option (0x29)"),
    QStringLiteral("Enable Check Data (0x2A)"),
};

bool CheckIspResult(int code, int operationRow, DlgItem logTarget)
{
    if (code == RETURN_OK)
        return true;
    // Codes and rows outside the tables still fail the step; they only lose their wording.
    const QString label = (code >= 0 && code < 6) ? g_strResultLabel[code] : QString();
    const bool named = operationRow >= 0 && operationRow < kOperationRowCount;
    const QString operation = named ? g_strOperationName[operationRow] : QString();
    AddLog(label + operation + QStringLiteral(" Failed!!"), logTarget);
    return false;
}

void AddLog(QString text, DlgItem list)
{
    // The run's steps are followed by the progress bar; step texts are not shown.
    Q_UNUSED(text);
    Q_UNUSED(list);
}

void SetStepText(uint8_t step, DlgItem statusWindow)
{
    // Step 9 gives index 1, "Programming"; a null window skips the call.
    const int index = step & 7;
    if (index > 3 || !statusWindow.window)
        return;
    statusWindow.window->setControlText(statusWindow.id, g_strProgressStep[index]);
}
