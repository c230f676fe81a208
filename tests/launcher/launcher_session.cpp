#include "launcher_session.h"

#include "chip_catalogue.h"
#include "chip_list.h"
#include "krv_hid.h"
#include "kv8_file.h"
#include "sample_firmware.h"

#include <QFileInfo>

#include <algorithm>

namespace launcher {

void PreloadPrompts::arm(const QString& chip, const QString& file)
{
    m_chip = chip;
    m_file = file;
    m_armed = true;
}

int PreloadPrompts::runChipList(Chip_List& dialog)
{
    if (!m_armed)
        return DialogPrompts::runChipList(dialog);
    dialog.m_strChip = m_chip + QLatin1Char(' ');  // as the list's names end
    return IDOK;
}

QString PreloadPrompts::getOpenFileName(QWidget* owner, const QString& initialName, const QList<FileFilter>& filters)
{
    if (!m_armed)
        return DialogPrompts::getOpenFileName(owner, initialName, filters);
    m_armed = false;
    return m_file;
}

LauncherDialog::LauncherDialog(sim::SimBackend& backend)
    : m_backend(backend)
{
}

void LauncherDialog::OnBnClickedStart()
{
    if (!m_bBusy)
        matchBootAreas();
    CKV8F6130_ISPDlg::OnBnClickedStart();
}

void LauncherDialog::matchBootAreas()
{
    const int kind = FindChipKind(m_dlgChipList.m_strChip);
    if (m_bBuiltInFirmware || kind < 0 || IsKv32Kind(kind) || m_strFilePath.isEmpty()
        || m_strFilePath == QLatin1String("None"))
        return;
    uint8_t head[16] = {};
    const std::optional<uint32_t> read = ReloadKv8Image(m_strFilePath, std::span<uint8_t>(head));
    if (!read)
        return;  // Start reports it
    for (int i = 0; i < m_backend.deviceCount(); ++i) {
        sim::SimDevice& device = m_backend.device(i);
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
    m_backend.uninstall();
    KRV_Reset();
}

bool Session::setUp(Options options, QString* error)
{
    m_options = std::move(options);
    if (!attachDevices(m_backend, m_options, error))
        return false;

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
        if (!sample::writeFile(m_options.sample, first.kind, sample::image(first.kind, first.variant), error))
            return false;
        m_options.file = m_options.sample;
    }

    m_backend.install();
    KRV_Reset();
    m_dialog = std::make_unique<LauncherDialog>(m_backend);
    m_dialog->setPrompts(&m_prompts);
    return true;
}

void Session::preload()
{
    if (m_options.file.isEmpty())
        return;
    m_prompts.arm(m_options.chip, QFileInfo(m_options.file).absoluteFilePath());
    m_dialog->OnBnClickedLoadFile();
    m_prompts.disarm();
}

QString Session::deviceSummary()
{
    auto hex4 = [](uint16_t id) { return QString::number(id, 16).toUpper().rightJustified(4, QLatin1Char('0')); };
    QString text;
    for (int i = 0; i < m_backend.deviceCount(); ++i) {
        sim::SimDevice& device = m_backend.device(i);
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
