// kv-launcher: the tool's real window with simulated devices attached, to try it without hardware.
#include "chip_catalogue.h"
#include "dialog_prompts.h"
#include "isp_app.h"
#include "isp_dialog.h"
#include "krv_hid.h"
#include "kv8_file.h"
#include "launcher_options.h"
#include "sample_firmware.h"
#include "sim_backend.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Answers the chip list and the file dialog of one Load File from the command line; every other
// question goes to the real dialogs.
class PreloadPrompts : public DialogPrompts {
public:
    void arm(const QString& chip, const QString& file)
    {
        m_chip = chip;
        m_file = file;
        m_armed = true;
    }
    void disarm() { m_armed = false; }

    int runChipList(Chip_List& dialog) override
    {
        if (!m_armed)
            return DialogPrompts::runChipList(dialog);
        dialog.m_strChip = m_chip + QLatin1Char(' ');  // as the list's names end
        return IDOK;
    }
    QString getOpenFileName(QWidget* owner, const QString& initialName, const QList<FileFilter>& filters) override
    {
        if (!m_armed)
            return DialogPrompts::getOpenFileName(owner, initialName, filters);
        m_armed = false;
        return m_file;
    }

private:
    QString m_chip;
    QString m_file;
    bool m_armed = false;
};

// The real window. A real chip's boot code matches the firmware made for it; a simulated one
// takes the first bytes of the KV8 file that Start is about to program as its boot area.
class LauncherDialog : public CKV8F6130_ISPDlg {
public:
    explicit LauncherDialog(sim::SimBackend& backend)
        : m_backend(backend)
    {
    }

    void OnBnClickedStart() override
    {
        if (!m_bBusy)
            matchBootAreas();
        CKV8F6130_ISPDlg::OnBnClickedStart();
    }

private:
    void matchBootAreas()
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

    sim::SimBackend& m_backend;
};

const char* modeName(sim::DeviceMode mode)
{
    return mode == sim::DeviceMode::Boot ? "boot code" : "user firmware";
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    launcher::Options options;
    QString error;
    if (!launcher::parseArguments(app.arguments().mid(1), options, &error)) {
        std::fprintf(stderr, "kv-launcher: %s\n\n%s", qPrintable(error), qPrintable(launcher::usage()));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(launcher::usage()), stdout);
        return 0;
    }

    sim::SimBackend backend;
    if (!launcher::attachDevices(backend, options, &error)) {
        std::fprintf(stderr, "kv-launcher: %s\n", qPrintable(error));
        return 2;
    }

    const launcher::DeviceSpec& first = options.devices.front();
    if (options.chip.isEmpty())
        options.chip = sample::chipName(first.kind);
    if (!options.sample.isEmpty()) {
        // Load File tells a HEX image by its name.
        if (IsKv32Kind(first.kind) && !options.sample.contains(QLatin1String(".hex"))) {
            std::fprintf(stderr, "kv-launcher: --sample %s: a 32-bit image needs a name ending in .hex\n",
                         qPrintable(options.sample));
            return 2;
        }
        if (!sample::writeFile(options.sample, first.kind, sample::image(first.kind, first.variant), &error)) {
            std::fprintf(stderr, "kv-launcher: %s\n", qPrintable(error));
            return 1;
        }
        options.file = options.sample;
    }

    for (int i = 0; i < backend.deviceCount(); ++i) {
        sim::SimDevice& device = backend.device(i);
        std::fprintf(stderr, "device %d: kind %d, %s, IDs %04X:%04X, %s\n", i, device.kind(), modeName(device.mode()),
                     device.vendorId(), device.productId(), device.path().c_str());
    }

    backend.install();
    KRV_Reset();

    LauncherDialog dlg(backend);
    PreloadPrompts prompts;
    dlg.setPrompts(&prompts);
    if (!options.file.isEmpty()) {
        prompts.arm(options.chip, QFileInfo(options.file).absoluteFilePath());
        QTimer::singleShot(0, &dlg, [&dlg, &prompts] {
            dlg.OnBnClickedLoadFile();
            prompts.disarm();
        });
    }
    theApp.m_pMainWnd = &dlg;
    dlg.DoModal();
    theApp.m_pMainWnd = nullptr;
    return 0;
}
