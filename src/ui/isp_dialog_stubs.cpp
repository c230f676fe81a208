// Handlers whose real bodies arrive with the update path and the skin. Each is replaced by a
// file of its own; until then they do the least that keeps the window sound.
#include "isp_dialog.h"

#include <QPainter>

// Start of a run.
void CKV8F6130_ISPDlg::OnBnClickedStart()
{
}

// Test button: device search only.
void CKV8F6130_ISPDlg::OnBnClickedTestButton()
{
}

// Device Info.
void CKV8F6130_ISPDlg::OnBnClickedDeviceInfo()
{
}

// End of a run: gives the window back.
intptr_t CKV8F6130_ISPDlg::OnUpdateComplete(uintptr_t wParam, intptr_t lParam)
{
    Q_UNUSED(wParam);
    Q_UNUSED(lParam);
    m_bBusy = 0;
    return 0;
}

// Skin: the background over the whole client area, when one was loaded.
void CKV8F6130_ISPDlg::OnPaint(QPainter& dc)
{
    if (!m_imgBackground.isNull())
        dc.drawImage(rect(), m_imgBackground);
}

// Skin: releases what the skin loaded when the window goes.
void CKV8F6130_ISPDlg::OnDestroy()
{
}
