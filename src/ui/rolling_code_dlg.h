#pragma once

#include "file_owner.h"
#include "rolling_code.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <memory>

class DialogPrompts;
class UpperCaseLimitValidator;

// The Rolling Code dialog: edits the four keys of the rolling-code INI file of the loaded firmware.
// Count and Step are shown as four groups of four digits; OK writes every text the user changed as
// typed (Count and Step cut to the digits of Word Length words) and every other one from the file's
// value at OK, so that a run's advance meanwhile is kept; Cancel writes nothing. An INI file, or
// settings in it, that Start would refuse (not to be used, unreadable, read-only, locked, two names,
// a Count or Step of the wrong form...) is named with Start's reason in an "Error" box as the dialog
// opens.
class CRollingCodeDlg : public QDialog {
    Q_OBJECT
public:
    explicit CRollingCodeDlg(QWidget* pParent = nullptr);
    ~CRollingCodeDlg() override;

    int DoModal();  // OnInitDialog, then modal; IDOK or IDCANCEL
    bool OnInitDialog();
    // 0: 16-bit words (4 digits each); 1: 32-bit words (8 digits each).
    void SetWordMode(int mode);
    void LoadSettings();
    void OnBnClickedOk();
    virtual void OnOK();

    void accept() override;  // OnOK
    void reject() override;  // IDCANCEL, nothing written

    // Controls by their IDs (1035-1038, 1041, IDOK, IDCANCEL); null for any other.
    QWidget* GetDlgItem(int id) const;
    QString GetDlgItemText(int id) const;
    void SetDlgItemText(int id, const QString& text);
    // The edit limit of Count and Step (EM_LIMITTEXT); texts set by the dialog itself may be longer.
    int textLimit() const;
    // false when OK could not write every key (the dialog has closed all the same).
    bool savedAll() const { return m_bSavedAll; }
    // Where the dialog's box goes; null: the real one. Not owned.
    void setPrompts(DialogPrompts* prompts);
    // Why Start would refuse the INI file, as LoadSettings found it; empty when it would not.
    const QString& refusal() const { return m_strRefusal; }

    QString m_strIniPath;
    FileOwner m_firmwareOwner;  // of the firmware file the INI file belongs to (file_owner.h)
    QLineEdit m_editCount;
    QLineEdit m_editStep;
    int m_nWordMode = 0;
    int m_nAddress = 0;
    int m_nWordLength = 0;
    QString m_strCount;
    QString m_strStep;

private:
    RollingCodeDialogTexts typedTexts() const;

    QLabel m_lblAddress;
    QLineEdit m_editAddress;
    QLabel m_lblWordLength;
    QLineEdit m_editWordLength;
    QLabel m_lblAlignment;
    QLineEdit m_editAlignment;
    QLabel m_lblCount;
    QLabel m_lblStep;
    QPushButton m_btnOK;
    QPushButton m_btnCancel;
    UpperCaseLimitValidator* m_countCase;
    UpperCaseLimitValidator* m_stepCase;
    bool m_bSavedAll = true;
    QString m_strRefusal;
    RollingCodeDialogTexts m_shown;  // the edits' texts as the dialog opened
    DialogPrompts* m_prompts = nullptr;
    std::unique_ptr<DialogPrompts> m_defaultPrompts;
};
