/*
 * Makes Enter on a name holding '*' or '?' filter the file list instead of opening it. Only a
 * wildcard that names no existing file, with an existing folder, does this: the dialog moves to
 * that folder, sets the model's name filters and stays open.
 */
#include "open_file_dialog.h"

#include "dialog_prompts.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>

namespace {

bool holdsWildcard(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

}  // namespace

OpenFileDialog::OpenFileDialog(QWidget* parent)
    : QFileDialog(parent)
{
}

void OpenFileDialog::accept()
{
    // Qt's own dialog would look for a file of that name and show "File not found".
    auto* nameBox = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* files = findChild<QFileSystemModel*>(QStringLiteral("qt_filesystem_model"));
    const QString typed = nameBox ? nameBox->text() : QString();
    const QFileInfo named(directory().filePath(typed));
    const QString pattern = named.fileName();
    // Any failing condition, including a missing model or name box, falls back to the normal
    // accept.
    if (!files || !holdsWildcard(typed) || named.exists() || !holdsWildcard(pattern) || !named.dir().exists()) {
        QFileDialog::accept();
        return;
    }
    if (named.dir() != directory())
        setDirectory(named.dir());
    files->setNameFilters(DialogPrompts::listPatterns(pattern));
    if (nameBox->text() != pattern)
        nameBox->setText(pattern);
}
