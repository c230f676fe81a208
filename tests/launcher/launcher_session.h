#pragma once

#include "dialog_prompts.h"
#include "isp_dialog.h"
#include "launcher_options.h"
#include "sim_backend.h"

#include <QString>

#include <functional>
#include <memory>

namespace launcher {

// Answers the chip list and the file dialog of one Load File from the command line; every other
// question goes to the real dialogs, unless nobody is at the window (--run): then, from the start
// on, each message box is answered at once, as if closed (OK, or No to a question), its text going
// to stderr, and the real DEVICE LIST is confirmed as it opens, with every device ticked.
class LauncherPrompts : public DialogPrompts {
public:
    void arm(const QString& chip, const QString& file);
    void disarm() { m_armed = false; }
    void setUnattended(bool unattended) { m_unattended = unattended; }

    int runChipList(Chip_List& dialog) override;
    QString getOpenFileName(QWidget* owner, const QString& initialName, const QList<FileFilter>& filters) override;
    int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) override;
    void openBox(QWidget* above, const QString& text, const QString& caption, unsigned style,
                 std::function<void(int)> answered) override;
    int runDeviceList(CDevice_List& dialog) override;

private:
    QString m_chip;
    QString m_file;
    bool m_armed = false;
    bool m_unattended = false;
};

// The real window. A real chip's boot code matches the firmware made for it; a simulated one
// takes the first bytes of the KV8 file that Start is about to program as its boot area.
class LauncherDialog : public CKV8F6130_ISPDlg {
public:
    explicit LauncherDialog(sim::SimBackend& backend);
    void OnBnClickedStart() override;
    void postUpdateComplete(bool success) override;

    // Runs on the UI thread after the completion of each run, with the run's result.
    void onRunEnd(std::function<void(bool)> handler) { m_runEnd = std::move(handler); }

private:
    void matchBootAreas();

    sim::SimBackend& m_backend;
    std::function<void(bool)> m_runEnd;
};

// The simulated devices, the window and its prompts, set up from the command line.
class Session {
public:
    Session();
    ~Session();

    // Attaches the devices with their faults, writes the sample firmware, installs the devices as
    // the tool's HID backend; with --run, boxes are answered from here on. false, with the reason
    // in *error, when it cannot.
    bool setUp(Options options, QString* error);
    // Loads the firmware of --file or --sample through Load File; for once the window is shown. With
    // --rolling-code it then ticks Enable Rolling Code, when Load File has enabled it (a note on
    // stderr otherwise).
    void preload();
    // --run, after preload: presses Start. When the run has ended, or Start began none, the message
    // list goes to stdout, with --rolling-code after a run the rolling code of each device
    // (rollingCodeLines), and the window closes; runStatus() then tells how it went.
    void pressStart();
    // One line per device, "device I rolling code: XX XX ...": the bytes of its flash at the rolling
    // code's place, by the Address and Word_Length that Start read.
    QString rollingCodeLines();
    // -1 until pressStart is done; then 0 after a run that ended with success, 1 otherwise.
    int runStatus() const { return m_runStatus; }
    // One line per device: index, kind, mode, IDs, path.
    QString deviceSummary();

    const Options& options() const { return m_options; }
    sim::SimBackend& backend() { return m_backend; }
    LauncherDialog& dialog() { return *m_dialog; }

private:
    sim::SimBackend m_backend;
    void endUnattended(int status);

    LauncherPrompts m_prompts;
    Options m_options;
    std::unique_ptr<LauncherDialog> m_dialog;
    int m_runStatus = -1;
    bool m_runBegan = false;
};

}  // namespace launcher
