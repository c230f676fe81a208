/*
 * MakeZip writes the entries with minizip to a file in a throwaway folder, then reads that file
 * back as bytes; any failure gives an empty array. DeflatedZeros builds a headerless deflate
 * stream of zeros, suitable as the data of a raw entry.
 */
#include "zip_builder.h"

#include <QFile>
#include <QTemporaryDir>

#include <zip.h>
#include <zlib.h>

#include <algorithm>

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
        // A non-negative rawSize means data is already compressed: minizip stores it unchanged,
        // and the size and CRC are taken from the entry.
        const bool raw = entry.rawSize >= 0;
        ok = ok && zipOpenNewFileInZip2(zip, entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                        Z_DEFAULT_COMPRESSION, raw ? 1 : 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size())) == ZIP_OK;
        ok = ok && (raw ? zipCloseFileInZipRaw(zip, uLong(entry.rawSize), uLong(entry.rawCrc)) : zipCloseFileInZip(zip))
                       == ZIP_OK;
    }
    // zipClose runs even after an earlier failure, because it sits left of the &&, so the handle
    // is always released.
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    QFile file(QFile::decodeName(path));
    if (!ok || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QByteArray DeflatedZeros(qint64 size)
{
    z_stream stream{};
    // Negative window bits give raw deflate with no zlib header or trailer, which is the form zip
    // entries hold.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char chunk[1 << 16];
    // Feeds the same 1 MiB zero buffer repeatedly: for example, 3 MiB takes three passes, the last
    // with Z_FINISH. Size 0 takes one empty pass that only finishes the stream.
    for (qint64 left = size;;) {
        const qint64 now = std::min<qint64>(left, zeros.size());
        left -= now;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(now);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk);
            stream.avail_out = sizeof chunk;
            status = deflate(&stream, flush);
            out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH) {
            deflateEnd(&stream);
            return status == Z_STREAM_END ? out : QByteArray();
        }
    }
}
