// Built-in mode: the firmware and one product's settings from the program's own resources.
#include "isp_dialog.h"

#include "builtin_resources.h"
#include "chip_catalogue.h"
#include "update_job.h"

#include <cstring>

namespace {

// An edit's length limit holds for typing only: a text the program sets goes in whole, and Start
// judges it. (The edits are hidden in built-in mode, so nobody types past the raised limit.)
void SetTextUncut(QLineEdit& edit, const QString& text)
{
    if (text.size() > edit.maxLength())
        edit.setMaxLength(int(text.size()));
    edit.setText(text);
}

}  // namespace

void CKV8F6130_ISPDlg::InitBuiltInFirmwareMode()
{
    m_bBuiltInFirmware = LoadEmbeddedFirmware() ? 1 : 0;
    if (m_bBuiltInFirmware)
        m_btnLoadFile.setVisible(false);
    for (QWidget* fileStatic : {static_cast<QWidget*>(&m_stcChipName), static_cast<QWidget*>(&m_stcChecksum),
                                static_cast<QWidget*>(&m_stcBuildTime)})
        fileStatic->setVisible(false);
}

bool CKV8F6130_ISPDlg::LoadEmbeddedFirmware()
{
    m_strChipName = LoadRcDataText(IDR_BUILTIN_CHIP);
    // The whole text names the model: trailing blanks count and case matters.
    const int kind = FindChipKind(m_strChipName, true);

    const std::optional<QByteArray> image = FindRcData(IDR_BUILTIN_IMAGE);
    if (!image || kind < 0)
        return false;
    const auto size = static_cast<uint32_t>(image->size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(image->constData());
    uint16_t checksum = 0;
    if (IsKv32Kind(kind)) {
        if (size > KV32_IMAGE_SIZE)
            return false;
        std::memcpy(g_byKV32Image, bytes, size);
        // An odd last byte counts as the low byte of one more word, as the device sums it.
        checksum = WordSum16(bytes, size);
        if (size % 2)
            checksum = static_cast<uint16_t>(checksum + bytes[size - 1]);
    } else {
        if (size > KV8_IMAGE_SIZE)
            return false;
        std::memcpy(g_byKV8Image, bytes, size);
        checksum = static_cast<uint16_t>(ByteSum(bytes, size));
    }

    m_lstLog.addItem(QString::asprintf("Checksum : %04X", unsigned(checksum)));
    m_lstLog.setCurrentRow(m_lstLog.count() - 1);

    // An empty level resource has no first byte: the level stays as it is.
    if (const std::optional<QByteArray> level = FindRcData(IDR_BUILTIN_SECURITY); level && !level->isEmpty())
        m_nCodeSecurity = static_cast<uint8_t>(level->at(0));

    const QString password = LoadRcDataText(IDR_BUILTIN_PASSWORD);
    SetTextUncut(m_edtPassword, password.isEmpty() ? DefaultIspPassword() : password);
    const QString vid = LoadRcDataText(IDR_BUILTIN_VID);
    SetTextUncut(m_edtVid, vid.isEmpty() ? QStringLiteral("7A3D") : vid);
    const QString pid = LoadRcDataText(IDR_BUILTIN_PID);
    SetTextUncut(m_edtPid, pid.isEmpty() ? QStringLiteral("8789") : pid);

    ExtractSkin();

    m_byUiState |= UIS_FIRMWARE_LOADED;
    RefreshControls();
    return true;
}

QString CKV8F6130_ISPDlg::LoadRcDataText(unsigned id) const
{
    return RcDataText(static_cast<int>(id));
}
