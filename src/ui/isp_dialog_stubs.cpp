// Handlers whose real bodies arrive with the update path and the skin. Each is replaced by a
// file of its own; until then they do the least that keeps the window sound.
#include "isp_dialog.h"

#include <QPainter>

// Device Info.
void CKV8F6130_ISPDlg::OnBnClickedDeviceInfo()
{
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
