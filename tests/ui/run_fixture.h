#pragma once

#include "isp_dialog.h"
#include "scripted_prompts.h"
#include "sim_backend.h"
#include "virtual_clock.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The real main window against simulated devices on the virtual clock, its prompts answered by
// script. Devices run user firmware under the IDs the window's edits hold (7A3D:8789).
class RunFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A device in user firmware (preset with the edits' IDs) or in its boot code.
    sim::SimDevice& addDevice(int kind, sim::DeviceMode mode = sim::DeviceMode::User);

    // A firmware file for kind in the test's folder (KV8, or Intel HEX for the 32-bit kinds) with
    // its image; every device's boot area takes the image's first bytes, as a chip's boot code
    // matches its firmware.
    QString writeFirmware(int kind, const QString& name = QString(), unsigned seed = 1);
    // Load File through the window: picks chip (a name of the chip list, with its blank) and the file.
    void loadFile(const QString& chip, const QString& path);
    // What Load File leaves for a KV8 file, without the chip list and the file dialog.
    void setLoaded(const QString& chip, const QString& path);
    // A rolling-code INI file beside firmwarePath; the check box ticked.
    QString writeRollingIni(const QString& firmwarePath, const QString& address, const QString& wordLength,
                            const QString& count, const QString& step);

    // Start pressed; then the window's events until the run has ended (false after the bound).
    void pressStart();
    bool waitForIdle(int timeoutMs = 60000);
    // Start pressed with the clock holding a kind-0 run in the first wait of its erase: true once the
    // worker holds there, the run under way and no device erased yet. clock.release() lets it go on.
    bool startHeldAtErase();

    QStringList logLines() const;
    std::vector<QString> boxTexts() const;
    // Flash against image over the bytes the device's checksum covers.
    static testing::AssertionResult flashHolds(const sim::SimDevice& device, const std::vector<uint8_t>& image);

    // Devices of the test's own for one scope, in place of the fixture's: installed with the
    // device table cleared; when the scope ends, a failed assertion included, the run under way is
    // let go and seen through, and the fixture's backend comes back.
    class SwappedBackend : public sim::SimBackend {
    public:
        explicit SwappedBackend(RunFixture& fixture);
        ~SwappedBackend() override;

    private:
        RunFixture& m_fixture;
    };

    sim::SimBackend backend;
    sim::ScopedVirtualClock clock;
    ScriptedPrompts prompts;
    QTemporaryDir dir;
    std::vector<uint8_t> image;  // of the last writeFirmware
    CKV8F6130_ISPDlg& dlg() { return *m_dlg; }
    void setDialog(std::unique_ptr<CKV8F6130_ISPDlg> dialog);  // before SetUp's own
    void destroyDialog() { m_dlg.reset(); }

private:
    std::unique_ptr<CKV8F6130_ISPDlg> m_dlg;
};

// Runs `script` from the event loop once the next modal dialog is up.
void whenModal(std::function<void(QWidget*)> script);
