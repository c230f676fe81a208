/*
 * Unpacks the zip archive built into the program's resources, taking its SettingFiles entries into
 * an opened folder. The path overload opens the folder first and stops if that fails.
 */
#include "launcher_skin.h"

#include "unzipper.h"

#include <QFile>

namespace launcher {

bool unpackSampleSkin(const OpenedFolder& folder, QString* error)
{
    QFile archive(QStringLiteral(":/launcher/SettingFiles.zip"));
    if (!archive.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("the sample skin is not built in: ") + archive.errorString();
        return false;
    }
    Unzipper unzipper;
    // UnzipTo runs only after OpenZip succeeds.
    const bool unpacked = unzipper.OpenZip(archive.readAll()) && unzipper.UnzipTo(folder, {QStringLiteral("SettingFiles")});
    if (!unpacked && error)
        *error = QStringLiteral("the sample skin did not unpack: ") + unzipper.errors().join(QStringLiteral("; "));
    // The archive is closed whether or not unpacking worked.
    unzipper.CloseZip();
    return unpacked;
}

bool unpackSampleSkin(const QString& folder, QString* error)
{
    const OpenedFolder target = OpenFolder(folder, error);
    return target.isOpen() && unpackSampleSkin(target, error);
}

}  // namespace launcher
