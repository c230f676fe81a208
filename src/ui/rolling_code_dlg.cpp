/*
 * Builds the Rolling Code dialog by hand and gives it a control-ID interface (GetDlgItem,
 * GetDlgItemText, SetDlgItemText) that loading and saving use. DoModal runs OnInitDialog first: it
 * loads the INI file through RollingCodeDialogLoad, fills the edits, records what they show and
 * reports any refusal in a box. Then the modal loop runs. OK, whether clicked or reached through
 * accept(), hands the shown and typed texts to RollingCodeDialogSave and closes with IDOK; Cancel
 * closes with IDCANCEL and writes nothing.
 */
#include "rolling_code_dlg.h"

#include "dialog_prompts.h"
#include "dialog_units.h"
#include "resource.h"
#include "rolling_code.h"
#include "run_window.h"

#include <QValidator>

// Letters become capitals as they come in, whether typed, pasted or set by the dialog. Typing and
// pasting stop at the limit, but a longer text that the dialog sets itself is shown whole, and the
// user may still shorten it.
class UpperCaseLimitValidator : public QValidator {
public:
    explicit UpperCaseLimitValidator(QObject* parent) : QValidator(parent) {}

    void setLimit(int limit) { m_limit = limit; }
    int limit() const { return m_limit; }
    void setDialogText(bool on) { m_dialogText = on; }

    // Runs on every change to the edit. Text only counts as newly put in when it is longer than
    // the last accepted text, so deleting or replacing within the limit always passes.
    State validate(QString& input, int& pos) const override
    {
        input = input.toUpper();
        if (!m_dialogText && input.size() > m_limit && input.size() > m_lastSize) {
            // Keep what fits of the text just put in, which ends at the cursor.
            const qsizetype excess = input.size() - m_limit;
            // A full edit refuses any growth outright. Cutting must also not start before the
            // text's beginning. Example: limit 16, last size 14, five characters pasted at
            // position 3 give size 19 and pos 8. The excess is 3, so positions 5 to 7 are removed:
            // two of the pasted characters stay, and the text is 16 long with the cursor at 5.
            if (m_lastSize >= m_limit || pos < excess)
                return Invalid;
            input.remove(pos - excess, excess);
            pos -= int(excess);
        }
        m_lastSize = input.size();
        return Acceptable;
    }

private:
    int m_limit = 32767;  // an edit's own limit until the dialog sets one
    bool m_dialogText = false;
    // Size of the last accepted text. It is also recorded for a longer dialog-set text, so
    // afterwards the user can only shorten that text, never lengthen it.
    mutable qsizetype m_lastSize = 0;
};

CRollingCodeDlg::CRollingCodeDlg(QWidget* pParent)
    : QDialog(pParent)
    , m_editCount(this)
    , m_editStep(this)
    , m_lblAddress(QStringLiteral("Start Address :"), this)
    , m_editAddress(this)
    , m_lblWordLength(QStringLiteral("Word Length :"), this)
    , m_editWordLength(this)
    , m_lblAlignment(QStringLiteral("Word Alignment:"), this)
    , m_editAlignment(this)
    , m_lblCount(QStringLiteral("Rolling Value :"), this)
    , m_lblStep(QStringLiteral("Step Value :"), this)
    , m_btnOK(QStringLiteral("OK"), this)
    , m_btnCancel(QStringLiteral("Cancel"), this)
    , m_countCase(new UpperCaseLimitValidator(this))
    , m_stepCase(new UpperCaseLimitValidator(this))
{
    // Template 151, "System" 10: 203 x 146 units.
    const DialogUnits& du = kSystemFontUnits;
    setWindowTitle(QStringLiteral("Rolling Code"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Every position and size below is in the template's dialog units, converted to pixels by the
    // same units object.
    setFixedSize(du.size(203, 146));
    QFont systemFont = font();
    systemFont.setPixelSize(13);
    systemFont.setBold(true);
    setFont(systemFont);

    struct Label {
        QLabel* label;
        int y;
    };
    // The rows are 22 units apart. Each label is right-aligned so its text ends next to its edit.
    for (const Label& item : {Label{&m_lblAddress, 7}, Label{&m_lblWordLength, 29}, Label{&m_lblAlignment, 51},
                              Label{&m_lblCount, 73}, Label{&m_lblStep, 95}}) {
        item.label->setTextFormat(Qt::PlainText);
        item.label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        item.label->setGeometry(du.rect(14, item.y, 60, 13));
    }

    struct Edit {
        QLineEdit* edit;
        const char* name;
        int x, y, width;
    };
    for (const Edit& item : {Edit{&m_editAddress, "IDC_START_ADDRESS", 82, 7, 40},
                             Edit{&m_editWordLength, "IDC_WORD_LENGTH", 82, 29, 40},
                             Edit{&m_editAlignment, "IDC_WORD_ALIGNMENT", 81, 51, 100},
                             Edit{&m_editCount, "IDC_ROLLING_VALUE", 81, 73, 100},
                             Edit{&m_editStep, "IDC_STEP_VALUE", 81, 95, 100}}) {
        item.edit->setObjectName(QString::fromLatin1(item.name));
        item.edit->setGeometry(du.rect(item.x, item.y, item.width, 14));
    }
    // Each caption names its edit for screen readers.
    m_lblAddress.setBuddy(&m_editAddress);
    m_lblWordLength.setBuddy(&m_editWordLength);
    m_lblAlignment.setBuddy(&m_editAlignment);
    m_lblCount.setBuddy(&m_editCount);
    m_lblStep.setBuddy(&m_editStep);
    m_editCount.setValidator(m_countCase);
    m_editStep.setValidator(m_stepCase);
    m_editAlignment.setReadOnly(true);
    // The Word Alignment row stays in the tab order but is read-only and hidden, so it never takes
    // input.
    m_lblAlignment.setVisible(false);
    m_editAlignment.setVisible(false);

    m_btnOK.setObjectName(QStringLiteral("IDOK"));
    m_btnOK.setGeometry(du.rect(24, 126, 50, 14));
    // OK is the default button and Cancel never becomes one, so Enter in any edit presses OK.
    m_btnOK.setDefault(true);
    m_btnCancel.setObjectName(QStringLiteral("IDCANCEL"));
    m_btnCancel.setGeometry(du.rect(118, 125, 50, 14));
    m_btnCancel.setAutoDefault(false);

    setTabOrder(&m_editAddress, &m_editWordLength);
    setTabOrder(&m_editWordLength, &m_editAlignment);
    setTabOrder(&m_editAlignment, &m_editCount);
    setTabOrder(&m_editCount, &m_editStep);
    setTabOrder(&m_editStep, &m_btnOK);
    setTabOrder(&m_btnOK, &m_btnCancel);

    // Both a click on OK and accept() end in OnOK, so every way of accepting writes through the
    // same save.
    connect(&m_btnOK, &QPushButton::clicked, this, &CRollingCodeDlg::OnBnClickedOk);
    connect(&m_btnCancel, &QPushButton::clicked, this, &CRollingCodeDlg::reject);
}

CRollingCodeDlg::~CRollingCodeDlg() = default;

int CRollingCodeDlg::DoModal()
{
    // Settings are loaded and any refusal shown before exec() starts the modal loop. The result is
    // whatever done() received: IDOK or IDCANCEL.
    OnInitDialog();
    return exec();
}

bool CRollingCodeDlg::OnInitDialog()
{
    // Reset so that a second run does not report the previous OK's failure.
    m_bSavedAll = true;
    LoadSettings();
    m_editAddress.setFocus();
    // What a refused file shows is not what a run would use: the box says why.
    if (!m_strRefusal.isEmpty()) {
        // The real prompts object is made only when a box is needed and none was set; the dialog
        // owns it.
        if (!m_prompts) {
            m_defaultPrompts = std::make_unique<DialogPrompts>();
            m_prompts = m_defaultPrompts.get();
        }
        m_prompts->messageBox(this, m_strRefusal, QStringLiteral("Error"), MB_OK);
    }
    return true;
}

void CRollingCodeDlg::setPrompts(DialogPrompts* prompts)
{
    m_prompts = prompts;
}

void CRollingCodeDlg::SetWordMode(int mode)
{
    m_nWordMode = mode;
}

void CRollingCodeDlg::LoadSettings()
{
    // Count and Step are limited to kRollingCodeShownChars for what the user types.
    m_countCase->setLimit(kRollingCodeShownChars);
    m_stepCase->setLimit(kRollingCodeShownChars);

    // One read shows the file and says whether Start would take it.
    const RollingCodeDialogLoaded loaded = RollingCodeDialogLoad(m_strIniPath, m_nWordMode == 1, m_firmwareOwner);
    m_strRefusal = loaded.refusal;
    m_nAddress = loaded.settings.Address;
    m_nWordLength = loaded.settings.WordLength;
    m_strCount = loaded.settings.Count;
    m_strStep = loaded.settings.Step;

    SetDlgItemText(IDC_START_ADDRESS, loaded.texts.address);
    SetDlgItemText(IDC_WORD_LENGTH, loaded.texts.wordLength);
    SetDlgItemText(IDC_ROLLING_VALUE, loaded.texts.count);
    SetDlgItemText(IDC_STEP_VALUE, loaded.texts.step);
    // The snapshot is read back from the edits rather than taken from loaded.texts, so it holds
    // exactly what they show, capitals included. OnOK compares against it to tell edited texts
    // from untouched ones.
    m_shown = typedTexts();
}

RollingCodeDialogTexts CRollingCodeDlg::typedTexts() const
{
    return {GetDlgItemText(IDC_START_ADDRESS), GetDlgItemText(IDC_WORD_LENGTH), GetDlgItemText(IDC_ROLLING_VALUE),
            GetDlgItemText(IDC_STEP_VALUE)};
}

void CRollingCodeDlg::OnBnClickedOk()
{
    OnOK();
}

void CRollingCodeDlg::OnOK()
{
    // What the user typed goes out as typed; what they left comes from the file as it is now.
    m_bSavedAll = RollingCodeDialogSave(m_strIniPath, m_nWordMode, m_shown, typedTexts(), m_firmwareOwner);
    done(IDOK);
}

void CRollingCodeDlg::accept()
{
    OnOK();
}

void CRollingCodeDlg::reject()
{
    done(IDCANCEL);
}

QWidget* CRollingCodeDlg::GetDlgItem(int id) const
{
    switch (id) {
    case IDC_ROLLING_VALUE:
        // The lookup is const, yet callers get a widget they may change; every control returned is
        // a member of this dialog.
        return const_cast<QLineEdit*>(&m_editCount);
    case IDC_STEP_VALUE:
        return const_cast<QLineEdit*>(&m_editStep);
    case IDC_START_ADDRESS:
        return const_cast<QLineEdit*>(&m_editAddress);
    case IDC_WORD_LENGTH:
        return const_cast<QLineEdit*>(&m_editWordLength);
    case IDC_WORD_ALIGNMENT:
        return const_cast<QLineEdit*>(&m_editAlignment);
    case IDOK:
        return const_cast<QPushButton*>(&m_btnOK);
    case IDCANCEL:
        return const_cast<QPushButton*>(&m_btnCancel);
    default:
        return nullptr;
    }
}

QString CRollingCodeDlg::GetDlgItemText(int id) const
{
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id)))
        return edit->text();
    if (auto* button = qobject_cast<QPushButton*>(GetDlgItem(id)))
        return button->text();
    return QString();
}

void CRollingCodeDlg::SetDlgItemText(int id, const QString& text)
{
    QWidget* control = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // Only Count and Step carry a validator. The dialog-text flag is on just for this setText,
        // so the dialog's own longer text is not cut, and the limit applies again to the user
        // afterwards.
        auto* validator = edit == &m_editCount ? m_countCase : edit == &m_editStep ? m_stepCase : nullptr;
        if (validator)
            validator->setDialogText(true);
        edit->setText(text);
        if (validator)
            validator->setDialogText(false);
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        button->setText(text);
    }
}

int CRollingCodeDlg::textLimit() const
{
    return m_countCase->limit();
}
