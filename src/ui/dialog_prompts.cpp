#include "dialog_prompts.h"

#include "chip_list.h"
#include "device_list.h"
#include "isp_app.h"
#include "open_file_dialog.h"
#include "resource.h"
#include "rolling_code_dlg.h"
#include "run_window.h"

#include <QMessageBox>

DialogPrompts::~DialogPrompts() = default;

namespace {

void fillBox(QMessageBox& box, const QString& text, const QString& caption, unsigned style)
{
    box.setWindowTitle(caption);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    box.setStandardButtons(IsYesNoStyle(style) ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
}

// The box's result as the style's answer; a Yes/No box closed without an answer says No.
int boxAnswer(int result, unsigned style)
{
    if (IsYesNoStyle(style))
        return result == QMessageBox::Yes ? IDYES : IDNO;
    return IDOK;
}

}  // namespace

int DialogPrompts::messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style)
{
    QMessageBox box(owner);
    fillBox(box, text, caption, style);
    return boxAnswer(box.exec(), style);
}

void DialogPrompts::openBox(QWidget* above, const QString& text, const QString& caption, unsigned style,
                            std::function<void(int)> answered)
{
    // A child window of `above` stays above it; without modality it blocks no window.
    auto* box = new QMessageBox(above);
    box->setWindowModality(Qt::NonModal);
    fillBox(*box, text, caption, style);
    QObject::connect(box, &QDialog::finished, box, [box, style, answered = std::move(answered)](int result) {
        box->deleteLater();
        answered(boxAnswer(result, style));
    });
    box->show();
    box->raise();
    box->activateWindow();
}

QString DialogPrompts::caseInsensitivePattern(const QString& pattern)
{
    QString result;
    for (const QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            result += QLatin1Char('[') + c.toUpper() + c.toLower() + QLatin1Char(']');
        else
            result += c;
    }
    return result;
}

QStringList DialogPrompts::listPatterns(const QString& patterns)
{
    QStringList result;
    for (const QString& pattern : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString trimmed = pattern.trimmed();
        // "*.*" stands for every name, one without an extension too; as a Qt pattern it would want
        // a dot.
        result << (trimmed == QLatin1String("*.*") ? QStringLiteral("*") : caseInsensitivePattern(trimmed));
    }
    return result;
}

QString DialogPrompts::getOpenFileName(QWidget* owner, const QString& initialName, const QList<FileFilter>& filters)
{
    OpenFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Qt reads a filter's patterns from its last parentheses. They follow the description there,
    // in a form that ignores letter case, and are kept out of sight: the user sees the description
    // as it stands.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    QStringList nameFilters;
    for (const FileFilter& filter : filters)
        nameFilters << QStringLiteral("%1 (%2)").arg(filter.description, listPatterns(filter.patterns).join(QLatin1Char(' ')));
    if (!nameFilters.isEmpty())
        dialog.setNameFilters(nameFilters);
    // A pattern goes into the name box as it stands, as any name does; the list shows what the
    // chosen filter matches.
    if (!initialName.isEmpty())
        dialog.selectFile(initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

int DialogPrompts::runChipList(Chip_List& dialog)
{
    return dialog.DoModal();
}

int DialogPrompts::runDeviceList(CDevice_List& dialog)
{
    return dialog.DoModal();
}

int DialogPrompts::runRollingCode(CRollingCodeDlg& dialog)
{
    return dialog.DoModal();
}

int DialogPrompts::afxMessageBox(QWidget* owner, const QString& text, unsigned style)
{
    return messageBox(owner, text, CKV8F6130_ISPApp::ApplicationName(), style);
}
