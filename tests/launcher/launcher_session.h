#pragma once

#include "dialog_prompts.h"
#include "isp_dialog.h"
#include "launcher_options.h"
#include "sim_backend.h"

#include <QString>

#include <memory>

namespace launcher {

// Answers the chip list and the file dialog of one Load File from the command line; every other
// question goes to the real dialogs.
class PreloadPrompts : public DialogPrompts {
public:
    void arm(const QString& chip, const QString& file);
    void disarm() { m_armed = false; }

    int runChipList(Chip_List& dialog) override;
    QString getOpenFileName(QWidget* owner, const QString& initialName, const QList<FileFilter>& filters) override;

private:
    QString m_chip;
    QString m_file;
    bool m_armed = false;
};

// The real window. A real chip's boot code matches the firmware made for it; a simulated one
// takes the first bytes of the KV8 file that Start is about to program as its boot area.
class LauncherDialog : public CKV8F6130_ISPDlg {
public:
    explicit LauncherDialog(sim::SimBackend& backend);
    void OnBnClickedStart() override;

private:
    void matchBootAreas();

    sim::SimBackend& m_backend;
};

// The simulated devices, the window and its prompts, set up from the command line.
class Session {
public:
    Session();
    ~Session();

    // Attaches the devices with their faults, writes the sample firmware, installs the devices as
    // the tool's HID backend. false, with the reason in *error, when it cannot.
    bool setUp(Options options, QString* error);
    // Loads the firmware of --file or --sample through Load File; for once the window is shown.
    void preload();
    // One line per device: index, kind, mode, IDs, path.
    QString deviceSummary();

    sim::SimBackend& backend() { return m_backend; }
    LauncherDialog& dialog() { return *m_dialog; }

private:
    sim::SimBackend m_backend;
    PreloadPrompts m_prompts;
    Options m_options;
    std::unique_ptr<LauncherDialog> m_dialog;
};

}  // namespace launcher
