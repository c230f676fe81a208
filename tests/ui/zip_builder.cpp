#include "zip_builder.h"

#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

QByteArray MakeZip(const std::vector<ZipEntry>& entries)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return QByteArray();
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("test.zip")));
    zipFile zip = zipOpen(path.constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return QByteArray();
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info{};
        const int method = entry.deflate ? Z_DEFLATED : 0;
        ok = ok && zipOpenNewFileInZip(zip, entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                       Z_DEFAULT_COMPRESSION) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    QFile file(QFile::decodeName(path));
    if (!ok || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
