#include "dialog_prompts.h"

#include "chip_list.h"
#include "device_list.h"
#include "isp_app.h"
#include "resource.h"
#include "run_window.h"

#include <QFileDialog>
#include <QMessageBox>

DialogPrompts::~DialogPrompts() = default;

int DialogPrompts::messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style)
{
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    switch (style & MB_ICONMASK) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MB_YESNOCANCEL:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Ok:
        return IDOK;
    default:
        // Closed without a button: the safe answer of each kind of box.
        switch (style & MB_TYPEMASK) {
        case MB_YESNO:
            return IDNO;
        case MB_OKCANCEL:
        case MB_YESNOCANCEL:
            return IDCANCEL;
        default:
            return IDOK;
        }
    }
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

QString DialogPrompts::getOpenFileName(QWidget* owner, const QString& initialName, const QList<FileFilter>& filters)
{
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    QStringList nameFilters;
    for (const FileFilter& filter : filters) {
        QStringList patterns;
        for (const QString& pattern : filter.patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            patterns << caseInsensitivePattern(pattern.trimmed());
        nameFilters << QStringLiteral("%1 (%2)").arg(filter.description, patterns.join(QLatin1Char(' ')));
    }
    if (!nameFilters.isEmpty())
        dialog.setNameFilters(nameFilters);
    if (!initialName.isEmpty() && !initialName.contains(QLatin1Char('*')) && !initialName.contains(QLatin1Char('?')))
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

int DialogPrompts::afxMessageBox(QWidget* owner, const QString& text, unsigned style)
{
    return messageBox(owner, text, CKV8F6130_ISPApp::ApplicationName(), style);
}
