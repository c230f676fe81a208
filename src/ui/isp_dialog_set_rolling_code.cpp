// Set Rolling Code: the Rolling Code dialog on the INI file of the loaded firmware.
#include "isp_dialog.h"

#include "chip_catalogue.h"
#include "rolling_code_dlg.h"

void CKV8F6130_ISPDlg::OnBnClickedSetRollingCode()
{
    if (!m_bBuiltInFirmware)
        m_strChipName = m_dlgChipList.m_strChip;
    const int kind = LookupChipKind(m_strChipName);

    CRollingCodeDlg dialog;
    dialog.SetWordMode(IsKv32Kind(kind) ? 1 : 0);
    dialog.m_strIniPath = m_strIniPath;
    prompts().runRollingCode(dialog);
    // The settings the user confirmed must not vanish without a word.
    if (!dialog.savedAll())
        AfxMessageBox(QStringLiteral("The rolling-code settings could not be written to %1.").arg(m_strIniPath),
                      MB_OK);
}
