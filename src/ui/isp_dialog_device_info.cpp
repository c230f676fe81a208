// Device Info: the REV word of a device running its user firmware, beside the IDs it was found by.
// The Test button: is a device there?
#include "isp_dialog.h"

#include "chip_catalogue.h"
#include "device_info.h"
#include "krv_hid.h"
#include "int_text.h"

namespace {

uint16_t HexIdOf(const QString& text)
{
    int value = 0;
    StrToIntEx(QStringLiteral("0x") + text, STIF_SUPPORT_HEX, &value);
    return static_cast<uint16_t>(value);
}

}  // namespace

void CKV8F6130_ISPDlg::OnBnClickedDeviceInfo()
{
    if (!m_bBuiltInFirmware)
        return;
    // The device table belongs to the worker during a run: the click is ignored.
    if (m_bBusy)
        return;

    KRV_Set_ReportLength(ReportPayloadForKind(::LookupChipKind(m_strChipName)));
    if (FindDevice() && !m_bFoundInIspMode && ReadDeviceInfo())
        return;

    m_strVidText.clear();
    m_strPidText.clear();
    m_strRevText.clear();
    UpdateData(false);
}

bool CKV8F6130_ISPDlg::ReadDeviceInfo()
{
    const QString vidText = m_edtVid.text();
    const QString pidText = m_edtPid.text();
    m_strVidText = QStringLiteral("0x") + vidText;
    m_strPidText = QStringLiteral("0x") + pidText;

    uint16_t rev = 0;
    if (!RequestDeviceInfo(HexIdOf(vidText), HexIdOf(pidText), &rev))
        return false;
    m_strRevText = FormatRevWord(rev);
    UpdateData(false);
    return true;
}

void CKV8F6130_ISPDlg::OnBnClickedTestButton()
{
    // During a run the device table belongs to the worker.
    if (m_bBusy)
        return;
    if (!FindDevice())
        m_prompts->messageBox(this, QStringLiteral("Can't Find USB HID Device!!"), QStringLiteral("Error"), MB_OK);
}
