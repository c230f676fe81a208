// Load File: the chip model, then a KV8 file (8-bit chips) or an Intel HEX or binary image
// (32-bit chips), and the rolling-code INI file beside it.
#include "isp_dialog.h"

#include "chip_catalogue.h"
#include "hex_bin_file.h"
#include "intel_hex.h"
#include "kv8_file.h"
#include "guarded_path.h"
#include "resource.h"
#include "rolling_code_dlg.h"
#include "update_job.h"

#include <algorithm>
#include <climits>

namespace {

// The loop visits every id from IDC_CS0 to IDC_CS3, so it depends on the four radio ids being
// consecutive numbers that GetDlgItem can find.
void EnableCodeSecurityRadios(CKV8F6130_ISPDlg& dlg, bool enable)
{
    for (int id = IDC_CS0; id <= IDC_CS3; ++id)
        dlg.GetDlgItem(id)->setEnabled(enable);
}

void ShowPassword(CKV8F6130_ISPDlg& dlg, bool show)
{
    dlg.m_stcPassword.setVisible(show);
    dlg.m_edtPassword.setVisible(show);
}

// The rolling-code INI file found beside the firmware, or not: the two controls follow at once,
// and RefreshControls has the last word on them.
void ApplyRollingIni(CKV8F6130_ISPDlg& dlg, const QString& iniPath, bool exists, const FileOwner& firmwareOwner)
{
    // The path and owner are stored even when exists is false; only the enabled flag and the two
    // controls depend on it.
    dlg.m_strIniPath = iniPath;
    dlg.m_firmwareOwner = firmwareOwner;
    dlg.m_bRollingEnabled = exists ? 1 : 0;
    dlg.m_btnSetRollingCode.setEnabled(exists);
    dlg.m_chkRollingCode.setEnabled(exists);
}

void SetFirmwareLoaded(CKV8F6130_ISPDlg& dlg, bool loaded)
{
    // Only the UIS_FIRMWARE_LOADED bit changes: the mask keeps the other UI-state bits, and the
    // cast keeps the complement inside uint8_t.
    if (loaded)
        dlg.m_byUiState |= UIS_FIRMWARE_LOADED;
    else
        dlg.m_byUiState &= uint8_t(~UIS_FIRMWARE_LOADED);
}

}  // namespace

void CKV8F6130_ISPDlg::OnBnClickedLoadFile()
{
    // Cancelling the chip list returns before anything changes, so an earlier firmware stays
    // loaded.
    if (prompts().runChipList(m_dlgChipList) != IDOK)
        return;
    m_strSelectedChip = m_dlgChipList.m_strChip;

    if (IsKv32Kind(FindChipKind(m_strSelectedChip))) {
        // The result is a byte count clamped to 0..INT_MAX, so 0 means nothing was placed (a
        // cancel or an empty load), which also turns rolling off.
        const int loaded = LoadHexOrBin();
        SetFirmwareLoaded(*this, loaded != 0);
        if (loaded == 0)
            m_bRollingEnabled = 0;
        RefreshControls();
        // The two modes are mirror images: 32-bit chips hide the password and enable the security
        // radios, and KV8 does the reverse.
        ShowPassword(*this, false);
        EnableCodeSecurityRadios(*this, true);
        return;
    }

    // The KV8 branch: these stay whatever the file dialog brings.
    EnableCodeSecurityRadios(*this, false);
    ShowPassword(*this, true);

    const QString path = prompts().getOpenFileName(
        this, QStringLiteral("*.KV8"),
        {FileFilter{QStringLiteral("KV8 Files (*.KV8)"), QStringLiteral("*.KV8")},
         FileFilter{QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}});
    // Cancelling the file dialog unloads the firmware and turns rolling off, even if a file was
    // loaded before.
    if (path.isEmpty()) {
        SetFirmwareLoaded(*this, false);
        m_bRollingEnabled = 0;
        RefreshControls();
        return;
    }

    m_strFilePath = path;
    QString why;
    const Kv8LoadOutcome outcome = LoadKv8File(path, m_strSelectedChip, &why);
    // On OpenFailed the INI and length from the outcome are not applied, and m_bRollingEnabled
    // keeps its old value.
    if (outcome.result == Kv8LoadOutcome::Result::OpenFailed) {
        AfxMessageBox(why, MB_OK);
        SetFirmwareLoaded(*this, false);
        RefreshControls();
        return;
    }
    // These are applied before the NotValid check, so a rejected file can still change the
    // rolling-code INI and the image length.
    if (outcome.iniUpdated)
        ApplyRollingIni(*this, outcome.iniPath, outcome.rollingEnabled, outcome.firmwareOwner);
    if (outcome.lengthUpdated)
        m_nImageLength = int(outcome.imageLength);

    if (outcome.result == Kv8LoadOutcome::Result::NotValid) {
        AfxMessageBox(why, MB_OK);
        SetFirmwareLoaded(*this, false);
        RefreshControls();
        // After a rejection, the path comes from the outcome rather than the one the user picked.
        m_strFilePath = outcome.filePath;
        return;
    }
    SetFirmwareLoaded(*this, true);
    RefreshControls();
}

bool CKV8F6130_ISPDlg::FileExists(const QString& path)
{
    return PathFileExists(path);
}

int CKV8F6130_ISPDlg::LoadHexOrBin()
{
    // The type is reset before the dialog, so a cancel leaves it None.
    m_nFileType = int(ImageFileType::None);
    const QString path = prompts().getOpenFileName(
        this, QString(), {FileFilter{QStringLiteral("*.hex,*.bin"), QStringLiteral("*.hex;*.bin")}});
    if (path.isEmpty())
        return 0;
    m_strHexBinPath = path;

    QString refusal;
    const HexBinLoadOutcome outcome = LoadHexOrBinFile(m_strHexBinPath, &refusal);
    m_nFileType = int(outcome.fileType);
    if (outcome.iniUpdated)
        ApplyRollingIni(*this, outcome.iniPath, outcome.rollingEnabled, outcome.firmwareOwner);
    // The refusal is shown after any INI update, and the return value comes from outcome.loaded
    // alone, not from whether a refusal was set.
    if (!refusal.isEmpty())
        AfxMessageBox(refusal, MB_OK);
    // Example: a count of -1 returns 0, and one above INT_MAX returns INT_MAX.
    return int(std::clamp<int64_t>(outcome.loaded, 0, INT_MAX));
}

int CKV8F6130_ISPDlg::LoadIntelHex(const QString& path)
{
    // Parsing is bounded to the KV32_IMAGE_SIZE bytes of g_byKV32Image, and a negative result
    // becomes 0.
    const int64_t placed = ::LoadIntelHex(path, std::span<uint8_t>(g_byKV32Image, KV32_IMAGE_SIZE));
    return int(std::clamp<int64_t>(placed, 0, INT_MAX));
}

int CKV8F6130_ISPDlg::ParseHexLine(const QString& line, uint8_t* data, uint32_t* address)
{
    return ::ParseHexLine(line, data, address);
}

// Set Rolling Code: the Rolling Code dialog on the INI file of the loaded firmware.
void CKV8F6130_ISPDlg::OnBnClickedSetRollingCode()
{
    // In built-in mode m_strChipName stays as the embedded resource set it; otherwise it takes the
    // last chip-list choice.
    if (!m_bBuiltInFirmware)
        m_strChipName = m_dlgChipList.m_strChip;
    const int kind = LookupChipKind(m_strChipName);

    CRollingCodeDlg dialog;
    // Word mode for 32-bit kinds, byte mode for all others.
    dialog.SetWordMode(IsKv32Kind(kind) ? 1 : 0);
    dialog.m_strIniPath = m_strIniPath;
    dialog.m_firmwareOwner = m_firmwareOwner;
    dialog.setPrompts(&prompts());
    // savedAll is checked however the dialog ended, so an unwritten INI is reported either way.
    prompts().runRollingCode(dialog);
    // The settings the user confirmed must not vanish without a word.
    if (!dialog.savedAll())
        AfxMessageBox(QStringLiteral("The rolling-code settings could not be written to %1.").arg(m_strIniPath),
                      MB_OK);
}
