#pragma once

#include "bitmap_button.h"
#include "chip_list.h"
#include "color_static.h"
#include "device_list.h"
#include "dialog_prompts.h"
#include "file_owner.h"
#include "isp_command.h"
#include "label_ex.h"
#include "message_list.h"
#include "run_window.h"
#include "static_text.h"
#include "transparent_static.h"

#include <QCheckBox>
#include <QDialog>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QMenu;
class RollingCodeSession;

// The tool's main window: a borderless, skinned dialog that holds the window and the state of an
// update run, dragged by any point of its surface. It is the worker's run window: each call
// from the worker is carried out on the UI thread.
//
// The class is split by concern: construction, layout and OnInitDialog (isp_dialog.cpp), system
// menu, keyboard, dragging and closing (isp_dialog_keys.cpp), the UI state (isp_dialog_ui_state.cpp),
// the run window (isp_dialog_run_window.cpp), Load File and Set Rolling Code
// (isp_dialog_load_file.cpp), Start and the end of a run (isp_dialog_start.cpp,
// isp_dialog_run_end.cpp), the skin, the built-in firmware, Device Info and the Test button
// (isp_dialog_skin.cpp, isp_dialog_builtin.cpp, isp_dialog_device_info.cpp).
class CKV8F6130_ISPDlg : public QDialog, public RunWindow {
    Q_OBJECT
public:
    explicit CKV8F6130_ISPDlg(QWidget* pParent = nullptr);
    ~CKV8F6130_ISPDlg() override;

    // Runs the dialog: OnInitDialog, then modal until it ends; IDOK (Exit) or IDCANCEL (Close).
    int DoModal();
    bool OnInitDialog();
    // Texts of the three device-information edits: from the members (false) or into them (true).
    bool UpdateData(bool saveAndValidate = true);

    // The prompts the dialog and the worker put to the user. Not owned; null restores the real
    // dialogs.
    void setPrompts(DialogPrompts* prompts);
    DialogPrompts& prompts() const { return *m_prompts; }
    int AfxMessageBox(const QString& text, unsigned style = MB_OK);

    // Controls by their IDs, as the worker side and the handlers name them.
    QWidget* GetDlgItem(int id) const;
    void SetDlgItemText(int id, const QString& text);
    QString GetDlgItemText(int id) const;
    void CheckRadioButton(int firstId, int lastId, int checkId);

    void GetVersionText();
    static QString FormatVersionText(const QString& dottedVersion);  // "" when not four 16-bit parts
    void RefreshControls();

    // Load File and the HEX/BIN loader
    static bool FileExists(const QString& path);
    // The 32-bit image from a file the user picks: nonzero when something was loaded.
    int LoadHexOrBin();
    // The Intel HEX reader of intel_hex.h, on g_byKV32Image; its results as int.
    int LoadIntelHex(const QString& path);
    static int ParseHexLine(const QString& line, uint8_t* data, uint32_t* address);

    int OnNcHitTest(const QPoint& point) const;  // HTCAPTION for every point of the surface
    QIcon OnQueryDragIcon() const;
    // Consumes Enter (starting a run when Start is enabled), Escape and Space.
    bool PreTranslateMessage(QKeyEvent* event);
    QMenu* systemMenu() const { return m_sysMenu; }
    void showSystemMenu(const QPoint& globalPos);

    // RunWindow.
    void sendProgressPos(int controlId, int pos) override;
    void setControlText(int controlId, const QString& text) override;
    int messageBox(const QString& text, const QString& caption, unsigned style) override;
    void postUpdateComplete(bool success) override;

    void done(int result) override;  // refused while a run is under way
    void accept() override;          // OnOK
    void reject() override;          // OnCancel

public slots:
    void OnSysCommand(unsigned nID, intptr_t lParam = 0);
    virtual void OnBnClickedStart();  // virtual: window tests watch the keyboard reach it
    void OnBnClickedLoadFile();
    void OnBnClickedTestButton();
    void OnBnClickedIspDevice();
    void OnBnClickedCustomerDevice();
    intptr_t OnUpdateComplete(uintptr_t wParam, intptr_t lParam);
    intptr_t OnRestoreUiState(uintptr_t wParam, intptr_t lParam);
    void OnBnClickedSetRollingCode();
    void OnBnClickedCs0();
    void OnBnClickedCs1();
    void OnBnClickedCs2();
    void OnBnClickedCs3();
    void OnBnClickedOk();
    void OnBnClickedDeviceInfo();

public:
    uint8_t m_byPassword[4] = {};
    int m_nCodeSecurity = 0;
    QString m_strSelectedChip;
    BitmapButton m_btnLoadFile;
    BitmapButton m_btnStart;
    QFont m_fontStatus;
    QFont m_fontNormal;
    CLabelEx m_lblVersion;
    uint8_t m_byUiState = 0;
    uint8_t m_byUiStateSaved = 0;
    QString m_strFilePath;
    int m_nImageLength = 0;
    QString m_strIniPath;
    // The owner of the firmware file that m_strIniPath belongs to, as Load File opened it: the INI
    // file is trusted from them, and one that root creates is theirs.
    FileOwner m_firmwareOwner;
    CColorStatic m_stcStatus;
    Chip_List m_dlgChipList;
    CDevice_List m_dlgDeviceList;
    ISP_Command m_isp;
    QLineEdit m_edtPassword;
    QLineEdit m_edtVid;
    QProgressBar m_progress;
    MessageList m_lstLog;
    QLineEdit m_edtPid;
    QPushButton m_btnTest;
    QIcon m_hIcon;
    StaticText m_stcChipName;
    StaticText m_stcChecksum;
    StaticText m_stcBuildTime;
    StaticText m_stcPassword;
    uint8_t m_bBuiltInFirmware = 0;
    QString m_strVersion;
    QString m_strChipName;
    QString m_strHexBinPath;
    QString m_strStartMsg;
    QString m_strSuccessMsg;
    QString m_strFailMsg;
    QString m_strStartButton;
    QString m_strDeviceButton;
    int m_nFileType = 0;
    uint8_t m_bFoundInIspMode = 0;
    QImage m_imgBackground;
    QImage m_imgStart;
    QImage m_imgStartMo;
    QImage m_imgDeviceInfo;
    QImage m_imgDeviceInfoMo;
    QImage m_imgExit;
    QImage m_imgExitMo;
    // Button bitmaps until OnInitDialog hands them to their buttons, which own them from then on.
    std::unique_ptr<QImage> m_hbmStart;
    std::unique_ptr<QImage> m_hbmStartMo;
    std::unique_ptr<QImage> m_hbmDeviceInfo;
    std::unique_ptr<QImage> m_hbmDeviceInfoMo;
    std::unique_ptr<QImage> m_hbmExit;
    std::unique_ptr<QImage> m_hbmExitMo;
    uint8_t m_bBusy = 0;
    int m_nRollAddress = 0;
    int m_nRollWordLength = 0;
    QString m_strRollCount;
    QString m_strRollStep;
    QString m_rollingRefusal;  // why the settings just read must not be used; empty when they may
    int m_bRollingEnabled = 0;
    QCheckBox m_chkRollingCode;
    BitmapButton m_btnSetRollingCode;
    BitmapButton m_btnDeviceInfo;
    BitmapButton m_btnExit;
    CTransparentStatic m_lblVid;
    CTransparentStatic m_lblPid;
    CTransparentStatic m_lblRev;
    QString m_strVidText;
    QString m_strPidText;
    QString m_strRevText;
    QFont m_fontSkin;
    QLineEdit m_edtVidText;
    QLineEdit m_edtPidText;
    QLineEdit m_edtRevText;
    CTransparentStatic m_lblTitle;

protected:
    void paintEvent(QPaintEvent* event) override;  // OnPaint
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void layoutTemplate();
    void connectHandlers();
    bool isOwnSurface(const QPoint& point) const;  // no control there (statics take no mouse)
    void OnPaint(QPainter& dc);
    void OnDestroy();
    void OnOK();
    void OnCancel();
    // Runs `apply` on the UI thread and returns when it has run.
    void runOnUiThread(const std::function<void()>& apply);

    // The worker's question under way, answered on the UI thread while the worker waits. A window
    // that goes away first answers it, and every later one, as closed: no one is left to answer.
    struct BoxAnswer;
    void closeBoxes();
    std::mutex m_boxMutex;
    std::shared_ptr<BoxAnswer> m_boxAnswer;  // guarded by m_boxMutex
    bool m_boxesClosed = false;              // guarded by m_boxMutex

    std::unique_ptr<DialogPrompts> m_defaultPrompts;
    DialogPrompts* m_prompts = nullptr;
    QHash<int, QWidget*> m_controls;   // every control of the template by its ID
    std::vector<int> m_templateOrder;  // control IDs in tab order
    QMenu* m_sysMenu = nullptr;
    bool m_dragging = false;
    QPoint m_dragOffset;

    // Skin, built-in firmware and device information
public:
    // Writes RCDATA 4011 to "SettingFiles.zip" in the temporary folder and unpacks it into
    // "SettingFiles" there. Nothing without the resource or without a safe temporary folder.
    void ExtractSkin();
    // The six texts of SettingFiles/Settings/UISettings.ini and the seven bitmaps of its Image
    // folder (names matched without regard to case); empty where something is missing.
    void LoadSkin();
    // Decides the mode once: built-in when LoadEmbeddedFirmware succeeds (Load File hidden then).
    void InitBuiltInFirmwareMode();
    bool LoadEmbeddedFirmware();  // true: built-in mode established
    QString LoadRcDataText(unsigned id) const;  // "" when the resource is absent
    // The device-information request to the selected device; true when both transfers went
    // through (the three value texts are then shown).
    bool ReadDeviceInfo();

    // Start, the worker and the end of a run
public:
    // The password edit's 8 digits packed into m_byPassword; false after its own message box.
    bool CheckPasswordFormat();
    // Searches under the ID edits, then under the ISP-mode IDs of m_strChipName's kind; true when
    // the device table holds at least one device. Sets m_bFoundInIspMode.
    bool FindDevice();
    int LookupChipKind(QString name) const;  // the catalogue's lookup: kind 0 for an unknown name
    // Opens m_strIniPath for the run (RollingCodeSession: locked until the end of the run) and reads
    // it into the m_nRoll / m_strRoll members and m_rollingRefusal; a file that cannot be held leaves
    // the defaults with the reason.
    void LoadRollingCodeSettings();
    // Writes the rolling code just read into the image of kind's word width. false, with the reason
    // in *why, when Start must not program it (the file not held, RollingCodeRefusal for kind's word
    // width) or it reaches outside the image: nothing is written.
    bool InjectRollingCode(int kind, QString* why = nullptr);
    void CloseDevice();
    // At Start, after the injection and before the worker: advances Count in iniPath, the file that
    // Start holds, by Step from the Count it read, with kind's word width, written and synced before
    // any device can get the code. true, and nothing written, when Start holds no such file. false,
    // with the reason in *why, when it was not written: the run must not begin.
    bool IncrementRollingCode(const QString& iniPath, int kind, QString* why = nullptr);
    // After a run that did not end with success, or never began: Count goes back to the value that
    // Start programmed. false, with the text of the box in *why, when it could not be put back.
    bool PutBackRollingCode(QString* why = nullptr);

protected:
    // Starts the worker on g_UpdateJob; false when no thread could be created. Virtual: window
    // tests make it fail.
    virtual bool startUpdateThread();

private:
    void addLogLine(const QString& text);  // a line at the end of the message list, made current
    void showStartError(const QString& text);

    // The rolling-code INI file of the run under way, held (locked) from Start to the end of the run.
    std::unique_ptr<RollingCodeSession> m_rollingSession;

    // Owns the worker of the last run; its destructor joins it. Declared last so that it goes
    // first, while the rest of the window is still whole for the worker's last calls.
    struct WorkerSlot {
        WorkerSlot();
        ~WorkerSlot();
        std::unique_ptr<class UpdateThread> thread;
    };
    WorkerSlot m_worker;
};
