#include "dialog_prompts.h"

#include "chip_list.h"
#include "device_list.h"
#include "isp_app.h"
#include "open_file_dialog.h"
#include "resource.h"
#include "rolling_code_dlg.h"
#include "run_window.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTextBoundaryFinder>

DialogPrompts::~DialogPrompts() = default;

namespace {

constexpr QChar kZeroWidthSpace(0x200B);

// The text with a place to break after every character of each run that may not be broken (a long
// file name) and is wider than `widest`. A box wraps only between words: such a run would make it
// as wide as the screen and be cut off there, its end (".INI") out of sight.
QString withBreaksInLongRuns(const QString& text, const QFontMetricsF& metrics, qreal widest)
{
    QString shown;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    for (qsizetype end = breaks.toNextBoundary(); end > start; start = end, end = breaks.toNextBoundary()) {
        const QString run = text.mid(start, end - start);
        if (metrics.horizontalAdvance(run) <= widest) {
            shown += run;
            continue;
        }
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, run);
        qsizetype from = 0;
        for (qsizetype to = characters.toNextBoundary(); to > from; from = to, to = characters.toNextBoundary()) {
            shown += run.mid(from, to - from);
            if (to < run.size())
                shown += kZeroWidthSpace;
        }
    }
    return shown;
}

// What is copied from the box, a part of its text or the whole box, is its real text, without the
// places to break.
void copyRealText(QMessageBox& box, const QString& shown)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::dataChanged, &box, [clipboard, shown] {
        QString copied = clipboard->text();
        if (copied.contains(kZeroWidthSpace) && (shown.contains(copied) || copied.contains(shown)))
            clipboard->setText(copied.remove(kZeroWidthSpace));
    });
}

void fillBox(QMessageBox& box, const QString& text, const QString& caption, unsigned style)
{
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);
    box.setStandardButtons(IsYesNoStyle(style) ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    // A box wraps its text once it is wider than half the screen (500 px at most); a run wider than
    // that is broken where the line ends.
    const qreal widest = qMin(box.screen()->availableGeometry().width() / 2.0, 500.0);
    const QString shown = label && !text.contains(kZeroWidthSpace)
                              ? withBreaksInLongRuns(text, QFontMetricsF(label->font()), widest)
                              : text;
    box.setText(shown);
    if (shown != text) {
        // A screen reader reads the text as it is.
        label->setAccessibleName(text);
        copyRealText(box, shown);
    }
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
