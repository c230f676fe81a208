#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class Chip_List;
class CDevice_List;
class CRollingCodeDlg;
class QWidget;

// A filter of the open-file dialog: its description and its patterns separated by ';'
// ("*.hex;*.bin"). Patterns match without regard to letter case, and "*.*" matches every name, one
// without an extension too.
struct FileFilter {
    QString description;
    QString patterns;
};

// Every question the main window puts to the user goes through here: message boxes (its own and
// the worker's), the open-file dialog and the two lists. The default shows the real widgets;
// window tests substitute answers.
class DialogPrompts {
public:
    virtual ~DialogPrompts();

    // `style`: MB_OK or MB_YESNO. `owner` may be null: a box of its own, over no window.
    // Returns IDOK, or IDYES or IDNO for MB_YESNO.
    virtual int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style);
    // A box that holds no window, for a question the worker waits on: shown at once above `above`
    // with the focus and kept above it, while `above` stays live. `answered` runs once, on the UI
    // thread, with IDOK, or IDYES or IDNO for MB_YESNO (No when the box is closed without one).
    virtual void openBox(QWidget* above, const QString& text, const QString& caption, unsigned style,
                         std::function<void(int)> answered);
    // Full path of the chosen file, empty when the dialog was cancelled. `initialName` fills the
    // name box as it stands, a pattern such as "*.KV8" too.
    virtual QString getOpenFileName(QWidget* owner, const QString& initialName, const QList<FileFilter>& filters);
    // Run the list modally: IDOK or IDCANCEL.
    virtual int runChipList(Chip_List& dialog);
    virtual int runDeviceList(CDevice_List& dialog);
    // The Rolling Code dialog, modally: IDOK or IDCANCEL.
    virtual int runRollingCode(CRollingCodeDlg& dialog);

    // A box whose caption is the application's name (CKV8F6130_ISPApp::ApplicationName).
    int afxMessageBox(QWidget* owner, const QString& text, unsigned style);

    // Patterns as a Qt name filter that ignores letter case: "*.KV8" becomes "*.[Kk][Vv]8".
    static QString caseInsensitivePattern(const QString& pattern);
    // Patterns separated by ';' as the file dialog's list matches them: without regard to letter
    // case, "*.*" every name, one without an extension too.
    static QStringList listPatterns(const QString& patterns);
};
