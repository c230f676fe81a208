#include "launcher_skin.h"

#include "guarded_path.h"
#include "unzipper.h"

#include <QFile>

namespace launcher {

bool unpackSampleSkin(const QString& folder, QString* error)
{
    QFile archive(QStringLiteral(":/launcher/SettingFiles.zip"));
    if (!archive.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("the sample skin is not built in: ") + archive.errorString();
        return false;
    }
    const OpenedFolder target = OpenFolder(folder, error);
    if (!target.isOpen())
        return false;
    Unzipper unzipper;
    const bool unpacked = unzipper.OpenZip(archive.readAll()) && unzipper.UnzipTo(target, {QStringLiteral("SettingFiles")});
    if (!unpacked && error)
        *error = QStringLiteral("the sample skin did not unpack: ") + unzipper.errors().join(QStringLiteral("; "));
    unzipper.CloseZip();
    return unpacked;
}

}  // namespace launcher
