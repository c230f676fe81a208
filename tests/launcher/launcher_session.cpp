/*
 * Drives the tool's real window from the command line over simulated HID devices. Session::setUp
 * attaches the devices, may write a sample firmware, installs the backend and creates a
 * LauncherDialog that asks its questions through LauncherPrompts. preload arms the prompts so that
 * one Load File takes its chip and file from the options, and pressStart clicks Start unattended.
 * Every path ends in endUnattended, which runs either at once or when postUpdateComplete queues
 * the run's result. Before each Start, the dialog copies the head of the KV8 file into every
 * simulated device's boot area.
 */
#include "launcher_session.h"

#include "chip_catalogue.h"
#include "chip_list.h"
#include "file_error.h"
#include "krv_hid.h"
#include "kv8_file.h"
#include "sample_firmware.h"

#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace launcher {

// The armed state lasts until getOpenFileName consumes it or disarm is called; runChipList does
// not clear it, so every chip list opened meanwhile gets the same answer.
void LauncherPrompts::arm(const QString& chip, const QString& file)
{
    m_chip = chip;
    m_file = file;
    m_armed = true;
}

int LauncherPrompts::runChipList(Chip_List& dialog)
{
    if (!m_armed)
        return DialogPrompts::runChipList(dialog);
    // Returns IDOK without showing the list, and the window then reads m_strChip as if the user
    // had picked that entry.
    dialog.m_strChip = m_chip + QLatin1Char(' ');  // as the list's names end
    return IDOK;
}

QString LauncherPrompts::getOpenFileName(QWidget* owner, const QString& initialName, const QList<FileFilter>& filters)
{
    if (!m_armed)
        return DialogPrompts::getOpenFileName(owner, initialName, filters);
    // Clearing here makes the file answer one-shot, so a second file dialog goes to the real one.
    m_armed = false;
    return m_file;
}

int LauncherPrompts::messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style)
{
    if (!m_unattended)
        return DialogPrompts::messageBox(owner, text, caption, style);
    std::fprintf(stderr, "kv-launcher: message box \"%s\": %s\n", qUtf8Printable(caption), qUtf8Printable(text));
    // With nobody at the window, stderr is the only trace of the box, and a question is always
    // declined.
    return IsYesNoStyle(style) ? IDNO : IDOK;
}

void LauncherPrompts::openBox(QWidget* above, const QString& text, const QString& caption, unsigned style,
                              std::function<void(int)> answered)
{
    if (!m_unattended)
        return DialogPrompts::openBox(above, text, caption, style, std::move(answered));
    // The callback runs before openBox returns, unlike a real box whose answer comes later.
    answered(messageBox(above, text, caption, style));
}

int LauncherPrompts::runDeviceList(CDevice_List& dialog)
{
    if (m_unattended)
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.m_btnOk.click(); });
    return DialogPrompts::runDeviceList(dialog);
}

LauncherDialog::LauncherDialog(sim::SimBackend& backend)
    : m_backend(backend)
{
}

void LauncherDialog::OnBnClickedStart()
{
    // Boot areas change only while no run is in progress; the base handler still gets every click.
    if (!m_bBusy)
        matchBootAreas();
    CKV8F6130_ISPDlg::OnBnClickedStart();
}

void LauncherDialog::postUpdateComplete(bool success)
{
    CKV8F6130_ISPDlg::postUpdateComplete(success);
    // Queued behind the completion: the handler sees the window as the completion leaves it.
    if (m_runEnd)
        QMetaObject::invokeMethod(this, [this, success] { m_runEnd(success); }, Qt::QueuedConnection);
}

void LauncherDialog::matchBootAreas()
{
    const int kind = FindChipKind(m_dlgChipList.m_strChip);
    // Nothing to match for built-in firmware, an unknown chip name, a 32-bit kind, or no file
    // ("None" counts as none).
    if (m_bBuiltInFirmware || kind < 0 || IsKv32Kind(kind) || m_strFilePath.isEmpty()
        || m_strFilePath == QLatin1String("None"))
        return;
    uint8_t head[16] = {};
    // Only the first 16 image bytes are read; the returned count caps how many are copied below.
    const std::optional<uint32_t> read = ReloadKv8Image(m_strFilePath, std::span<uint8_t>(head));
    if (!read)
        return;  // Start reports it
    for (int i = 0; i < m_backend.deviceCount(); ++i) {
        sim::SimDevice& device = m_backend.device(i);
        // Each device takes what both its boot area and the file allow: a boot area of 8 and a
        // read of 16 copy 8 bytes, and a boot area of 0 leaves the device alone.
        const uint32_t length = std::min(device.bootAreaLength(), *read);
        if (length > 0)
            device.setBootArea(std::vector<uint8_t>(head, head + length));
    }
}

Session::Session() = default;

Session::~Session()
{
    // The window (and its worker) go before the devices they use.
    m_dialog.reset();
    // The HID layer keeps pointing at these devices until the window that calls it is gone.
    m_backend.uninstall();
    KRV_Reset();
}

bool Session::setUp(Options options, QString* error)
{
    m_options = std::move(options);
    if (!attachDevices(m_backend, m_options, error))
        return false;

    // The first device decides the default chip name and the sample's kind and variant.
    const DeviceSpec& first = m_options.devices.front();
    if (m_options.chip.isEmpty())
        m_options.chip = sample::chipName(first.kind);
    if (!m_options.sample.isEmpty()) {
        // Load File tells a HEX image by its name.
        if (IsKv32Kind(first.kind) && !m_options.sample.contains(QLatin1String(".hex"))) {
            if (error)
                *error = QStringLiteral("--sample %1: a 32-bit image needs a name with .hex").arg(m_options.sample);
            return false;
        }
        if (!sample::writeFile(m_options.sample, first.kind, sample::image(first.kind, first.variant), error)) {
            PrefixError(error, QStringLiteral("--sample"));
            return false;
        }
        // The sample then stands in for --file, so preload loads it.
        m_options.file = m_options.sample;
    }

    // Installing before the dialog exists sends every HID call the window makes to the simulated
    // devices.
    m_backend.install();
    KRV_Reset();
    m_dialog = std::make_unique<LauncherDialog>(m_backend);
    m_dialog->setPrompts(&m_prompts);
    // Nobody is at the window from the start: a box of the start-up Load File is answered too.
    m_prompts.setUnattended(m_options.run);
    return true;
}

void Session::preload()
{
    if (m_options.file.isEmpty())
        return;
    m_prompts.arm(m_options.chip, QFileInfo(m_options.file).absoluteFilePath());
    m_dialog->OnBnClickedLoadFile();
    // Disarming even if the file dialog never opened keeps later chip lists and file dialogs real.
    m_prompts.disarm();
    if (!m_options.rollingCode)
        return;
    // As a user of a layout that shows the box would: only when the tool has enabled it.
    if (m_dialog->m_chkRollingCode.isEnabled())
        m_dialog->m_chkRollingCode.setChecked(true);
    else
        std::fprintf(stderr, "kv-launcher: --rolling-code: Enable Rolling Code is not enabled (no INI file beside %s)\n",
                     qUtf8Printable(m_options.file));
}

void Session::pressStart()
{
    m_prompts.setUnattended(true);
    // The handler is set before the click so that a run ending after it is reported; the fast
    // failure below and the completion cannot both count, since endUnattended acts only once.
    m_dialog->onRunEnd([this](bool success) { endUnattended(success ? 0 : 1); });
    m_dialog->m_btnStart.click();
    m_runBegan = m_dialog->m_bBusy != 0;
    if (!m_dialog->m_bBusy) {
        std::fprintf(stderr, "kv-launcher: Start began no run\n");
        endUnattended(1);
    }
}

void Session::endUnattended(int status)
{
    // A status of 0 or more means an earlier call has already printed and closed.
    if (m_runStatus >= 0)
        return;
    for (int i = 0; i < m_dialog->m_lstLog.count(); ++i)
        std::printf("%s\n", qUtf8Printable(m_dialog->m_lstLog.item(i)->text()));
    // Rolling codes are printed only after a run actually began and the window has rolling code
    // on.
    if (m_options.rollingCode && m_runBegan && m_dialog->m_bRollingEnabled)
        std::fputs(qUtf8Printable(rollingCodeLines()), stdout);
    std::fflush(stdout);
    m_runStatus = status;
    m_dialog->done(status == 0 ? IDOK : IDCANCEL);
}

QString Session::rollingCodeLines()
{
    // A 32-bit word is two 16-bit words.
    const bool words32 = IsKv32Kind(LookupChipKind(m_dialog->m_strChipName));
    // The length is in 16-bit words, doubled for 32-bit chips: a Word_Length of 2 on a 32-bit chip
    // reads 4 words, 8 bytes.
    const int64_t words = int64_t(m_dialog->m_nRollWordLength) * (words32 ? 2 : 1);
    const int64_t address = m_dialog->m_nRollAddress;
    QString text;
    for (int i = 0; i < m_backend.deviceCount(); ++i) {
        QStringList bytes;
        // The address is in 16-bit words, so address 0x100 with 2 words reads 4 bytes from 0x200;
        // a negative address, no words or a range past 32 bits leaves that device's byte list
        // empty.
        if (address >= 0 && words > 0 && 2 * (address + words) <= int64_t(UINT32_MAX)) {
            for (const uint8_t byte : m_backend.device(i).flash(uint32_t(2 * address), uint32_t(2 * words)))
                bytes << QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        }
        text += QStringLiteral("device %1 rolling code: %2\n").arg(i).arg(bytes.join(QLatin1Char(' ')));
    }
    return text;
}

QString Session::deviceSummary()
{
    // Pads to four upper-case digits, e.g. 0x7a3d gives "7A3D".
    auto hex4 = [](uint16_t id) { return QString::number(id, 16).toUpper().rightJustified(4, QLatin1Char('0')); };
    QString text;
    for (int i = 0; i < m_backend.deviceCount(); ++i) {
        sim::SimDevice& device = m_backend.device(i);
        // Any mode other than Boot is reported as user firmware.
        const bool boot = device.mode() == sim::DeviceMode::Boot;
        text += QStringLiteral("device %1: kind %2, %3, IDs %4:%5, %6\n")
                    .arg(i)
                    .arg(device.kind())
                    .arg(boot ? QStringLiteral("in its boot code") : QStringLiteral("user firmware"),
                         hex4(device.vendorId()), hex4(device.productId()), QString::fromStdString(device.path()));
    }
    return text;
}

}  // namespace launcher
