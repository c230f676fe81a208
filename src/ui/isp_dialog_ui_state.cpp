// The UI state byte, the device-mode radios and the code-security radios.
#include "isp_dialog.h"

#include "resource.h"
#include "update_job.h"

namespace {

constexpr COLORREF kStatusTextColor = 0xC00000;

}  // namespace

// Each control's enabled state follows one bit of m_byUiState, so callers change the byte first
// and then call this. With the byte at 0, as Start leaves it, the load button, password, both mode
// radios and the ID edits are disabled.
void CKV8F6130_ISPDlg::RefreshControls()
{
    m_stcStatus.setFont(m_fontStatus);
    m_stcStatus.SetTextColor(kStatusTextColor);
    // The step bits of the byte pick the status string, so a byte of 0 shows the first one.
    SetDlgItemText(IDC_STATUS, g_strProgressStep[m_byUiState & UIS_STEP_MASK]);

    m_btnLoadFile.setEnabled(m_byUiState & UIS_LOAD_ENABLED);
    m_edtPassword.setEnabled(m_byUiState & UIS_PASSWORD_ENABLED);
    GetDlgItem(IDC_ISP_DEVICE)->setEnabled(m_byUiState & UIS_DEVICE_MODE_ENABLED);
    GetDlgItem(IDC_CUSTOMER_DEVICE)->setEnabled(m_byUiState & UIS_DEVICE_MODE_ENABLED);
    m_edtPid.setEnabled(m_byUiState & UIS_VIDPID_EDITABLE);
    m_edtVid.setEnabled(m_byUiState & UIS_VIDPID_EDITABLE);

    // Loaded firmware without a rolling-code file leaves the two controls as they are.
    if (!(m_byUiState & UIS_FIRMWARE_LOADED)) {
        m_btnSetRollingCode.setEnabled(false);
        m_chkRollingCode.setEnabled(false);
    } else if (m_bRollingEnabled) {
        m_btnSetRollingCode.setEnabled(true);
        m_chkRollingCode.setEnabled(true);
    }
}

// The IDs go into the edits that FindDevice reads as hex, and the edits are locked so these IDs
// stay.
void CKV8F6130_ISPDlg::OnBnClickedIspDevice()
{
    SetDlgItemText(IDC_VID, QStringLiteral("7A3D"));
    SetDlgItemText(IDC_PID, QStringLiteral("8789"));
    m_byUiState &= ~UIS_VIDPID_EDITABLE;
    RefreshControls();
}

// This only unlocks the edits; the IDs they already hold are kept.
void CKV8F6130_ISPDlg::OnBnClickedCustomerDevice()
{
    m_byUiState |= UIS_VIDPID_EDITABLE;
    RefreshControls();
}

void CKV8F6130_ISPDlg::OnBnClickedCs0()
{
    m_nCodeSecurity = 0;
}

void CKV8F6130_ISPDlg::OnBnClickedCs1()
{
    m_nCodeSecurity = 1;
}

void CKV8F6130_ISPDlg::OnBnClickedCs2()
{
    m_nCodeSecurity = 2;
}

void CKV8F6130_ISPDlg::OnBnClickedCs3()
{
    m_nCodeSecurity = 3;
}

// Puts back the byte Start saved before clearing it, so the controls a run disabled come back;
// both message parameters are ignored.
intptr_t CKV8F6130_ISPDlg::OnRestoreUiState(uintptr_t wParam, intptr_t lParam)
{
    Q_UNUSED(wParam);
    Q_UNUSED(lParam);
    m_byUiState = m_byUiStateSaved;
    RefreshControls();
    return 0;
}
