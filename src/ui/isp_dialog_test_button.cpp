// The Test button: is a device there?
#include "isp_dialog.h"

void CKV8F6130_ISPDlg::OnBnClickedTestButton()
{
    // During a run the device table belongs to the worker.
    if (m_bBusy)
        return;
    if (!FindDevice())
        m_prompts->messageBox(this, QStringLiteral("Can't Find USB HID Device!!"), QStringLiteral("Error"), MB_OK);
}
