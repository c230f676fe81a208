// Start of an update run: password, device search, device choice, image, job record, worker.
#include "isp_dialog.h"

#include "chip_catalogue.h"
#include "delay.h"
#include "file_error.h"
#include "int_text.h"
#include "krv_hid.h"
#include "kv8_file.h"
#include "resource.h"
#include "rolling_code.h"
#include "update_job.h"
#include "update_thread.h"

namespace {

constexpr uint32_t kBeforeSearchMs = 200;
constexpr uint32_t kAfterDeviceListMs = 250;
constexpr int kPasswordDigits = 8;

const QString kErrorCaption = QStringLiteral("Error");

// An ID edit's text read as hexadecimal digits; text without a leading hex digit reads as 0.
uint16_t hexIdOf(const QString& text)
{
    int value = 0;
    if (!StrToIntEx(QString(QStringLiteral("0x") + text), STIF_SUPPORT_HEX, &value))
        value = 0;
    return static_cast<uint16_t>(value);
}

// Load File leaves "None" after a failed header test: that names no file, not one in the
// working folder.
bool namesAFile(const QString& path)
{
    return !path.isEmpty() && path != QStringLiteral("None");
}

}  // namespace

CKV8F6130_ISPDlg::WorkerSlot::WorkerSlot() = default;

CKV8F6130_ISPDlg::WorkerSlot::~WorkerSlot() = default;

void CKV8F6130_ISPDlg::OnBnClickedStart()
{
    if (m_bBusy)
        return;

    const int kind = LookupChipKind(m_bBuiltInFirmware ? m_strChipName : m_dlgChipList.m_strChip);

    if (!CheckPasswordFormat()) {
        showStartError(QStringLiteral("Wrong Password Format!!"));
        return;
    }

    Delay(kBeforeSearchMs);
    KRV_Set_ReportLength(ReportPayloadForKind(kind));

    // The second search goes by the model just chosen.
    if (!m_bBuiltInFirmware)
        m_strChipName = m_dlgChipList.m_strChip;

    if (!FindDevice()) {
        showStartError(QStringLiteral("Can't Find USB HID Device!!"));
        return;
    }

    int mask = 0;
    const int found = KRV_Get_DeviceNum();
    if (found > 1) {
        if (m_prompts->runDeviceList(m_dlgDeviceList) != IDOK)
            return;
        mask = static_cast<int>(m_dlgDeviceList.m_dwSelectMask);
        Delay(kAfterDeviceListMs);
    } else {
        mask = found;
    }

    // The image of the run: KV8 files are read again, so the run programs the file as it is now.
    const bool kv32 = IsKv32Kind(kind);
    // A 32-bit image is not read again at Start: without a loaded one the buffer holds zeros or
    // an earlier image, which must not be programmed.
    if (kv32 && !m_bBuiltInFirmware && !(m_byUiState & UIS_FIRMWARE_LOADED)) {
        showStartError(QStringLiteral("No firmware image is loaded!!"));
        return;
    }
    if (kv32 || !m_bBuiltInFirmware) {
        if (!kv32) {
            const std::optional<uint32_t> read = namesAFile(m_strFilePath) ? ReloadKv8Image(m_strFilePath) : std::nullopt;
            if (!read) {
                m_byUiState &= ~UIS_FIRMWARE_LOADED;
                RefreshControls();
                showStartError(QStringLiteral("Load KV8 File Failed!!"));
                return;
            }
            m_nImageLength = static_cast<int>(*read);
        }
        m_bRollingEnabled = m_chkRollingCode.isChecked() ? 1 : 0;
        if (m_bRollingEnabled) {
            LoadRollingCodeSettings();
            QString why;
            // The next Count is on disk before any device can get this one: whatever ends the run, its
            // code is not given again.
            if (!InjectRollingCode(kind, &why) || !IncrementRollingCode(m_strIniPath, kind, &why)) {
                m_rollingSession.reset();
                showStartError(why);
                return;
            }
        }
    }

    m_byUiStateSaved = m_byUiState;
    m_byUiState = 0;
    RefreshControls();
    UpdateData(true);

    g_UpdateJob = MakeUpdateJob(kind, mask, hexIdOf(m_edtVid.text()), hexIdOf(m_edtPid.text()), &m_isp,
                                {this, IDC_PROGRESS, IDC_LIST, IDC_STATUS}, m_byPassword, &m_byUiStateSaved,
                                m_nCodeSecurity);

    g_DeviceKind[kind].ImageBuffer = kv32 ? g_byKV32Image : g_byKV8Image;

    addLogLine(m_strStartMsg);

    if (!startUpdateThread()) {
        // Nothing will complete this run: the window and the INI file are given back at once, the
        // code that no device got with it.
        QString rollingError;
        PutBackRollingCode(&rollingError);
        m_rollingSession.reset();
        CloseDevice();
        m_byUiState = m_byUiStateSaved;
        RefreshControls();
        addLogLine(m_strFailMsg);
        showStartError(QStringLiteral("Can't Start Update Thread!!"));
        if (!rollingError.isEmpty())
            showStartError(rollingError);
        return;
    }
    m_bBusy = 1;
}

bool CKV8F6130_ISPDlg::startUpdateThread()
{
    // The last run's thread has ended: its completion joined it.
    m_worker.thread = std::make_unique<UpdateThread>(&g_UpdateJob);
    if (m_worker.thread->begin())
        return true;
    m_worker.thread.reset();
    return false;
}

bool CKV8F6130_ISPDlg::CheckPasswordFormat()
{
    const QString text = m_edtPassword.text();
    if (text.isEmpty()) {
        AfxMessageBox(QStringLiteral("Password should be entered!!"));
        return false;
    }
    if (text.size() < kPasswordDigits) {
        AfxMessageBox(QStringLiteral("Password should be 8 characters!!"));
        return false;
    }
    // Only the first eight characters count.
    for (int i = 0; i < kPasswordDigits; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            AfxMessageBox(QStringLiteral("Only 0 ~ 9 can be filled!!"));
            return false;
        }
    }
    for (int j = 0; j < kPasswordDigits / 2; ++j) {
        const int high = text.at(2 * j).unicode() - '0';
        const int low = text.at(2 * j + 1).unicode() - '0';
        m_byPassword[j] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

bool CKV8F6130_ISPDlg::FindDevice()
{
    const uint16_t vid = hexIdOf(m_edtVid.text());
    const uint16_t pid = hexIdOf(m_edtPid.text());
    m_bFoundInIspMode = 0;
    if (KRV_Open_HID(vid, pid) >= 0)
        return true;

    // A device already in its boot code answers only under its kind's ISP-mode IDs.
    const int kind = FindChipKind(m_strChipName);
    if (kind < 0)
        return false;
    if (KRV_Open_HID(g_DeviceKind[kind].IspVid, g_DeviceKind[kind].IspPid) >= 0) {
        m_bFoundInIspMode = 1;
        return true;
    }
    return false;
}

int CKV8F6130_ISPDlg::LookupChipKind(QString name) const
{
    return ::LookupChipKind(std::move(name));
}

void CKV8F6130_ISPDlg::LoadRollingCodeSettings()
{
    // Held to the end of the run: no other run reads this Count before it has advanced.
    m_rollingSession = std::make_unique<RollingCodeSession>(m_firmwareOwner);
    const bool held = m_rollingSession->open(m_strIniPath);
    // Not held: the defaults, with the reason that stops Start.
    const RollingCodeSettings settings = m_rollingSession->settings();
    if (!held)
        m_rollingSession.reset();
    m_nRollAddress = settings.Address;
    m_nRollWordLength = settings.WordLength;
    m_strRollCount = settings.Count;
    m_strRollStep = settings.Step;
    m_rollingRefusal = settings.refusal;
}

bool CKV8F6130_ISPDlg::InjectRollingCode(int kind, QString* why)
{
    RollingCodeSettings settings;
    settings.Address = m_nRollAddress;
    settings.WordLength = m_nRollWordLength;
    settings.Count = m_strRollCount;
    settings.Step = m_strRollStep;
    settings.refusal = m_rollingRefusal;
    settings.path = m_strIniPath;  // the file LoadRollingCodeSettings read
    if (const QString refusal = RollingCodeRefusal(settings, IsKv32Kind(kind)); !refusal.isEmpty())
        return FailWith(why, refusal);
    return ::InjectRollingCode(settings, kind, why);
}

bool CKV8F6130_ISPDlg::IncrementRollingCode(const QString& iniPath, int kind, QString* why)
{
    if (!m_rollingSession || m_rollingSession->path() != iniPath)
        return true;
    return m_rollingSession->advance(IsKv32Kind(kind), why);
}

bool CKV8F6130_ISPDlg::PutBackRollingCode(QString* why)
{
    return !m_rollingSession || m_rollingSession->putBack(why);
}

void CKV8F6130_ISPDlg::addLogLine(const QString& text)
{
    m_lstLog.addItem(text);
    const int row = m_lstLog.count() - 1;
    m_lstLog.setCurrentRow(row);
    m_lstLog.scrollToItem(m_lstLog.item(row));
}

void CKV8F6130_ISPDlg::showStartError(const QString& text)
{
    m_prompts->messageBox(this, text, kErrorCaption, MB_OK);
}
