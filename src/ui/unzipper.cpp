/*
 * Unpacks a zip archive held in memory into a folder, using minizip with file functions (Archive)
 * that serve the bytes from a QByteArray. OpenZip must succeed before UnzipTo; it replaces any
 * earlier archive and clears the error list. UnzipTo walks the archive's directory entry by entry.
 * It refuses names that would leave the target, unsupported methods and entries over the per-entry
 * or running-total limit, checks size and CRC itself, and writes through MakeFoldersBelow and
 * WriteFileBelow. Errors accumulate in m_errors, and m_writeFailed marks failures on the writing
 * side.
 */
#include "unzipper.h"

#include "temp_folder.h"

#include <QRegularExpression>

#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

// The archive is read from memory through minizip's file functions, so no path is opened for it.
struct Unzipper::Archive {
    QByteArray bytes;
    // The read offset into bytes, moved by read and seek.
    ZPOS64_T position = 0;
    unzFile zip = nullptr;

    static voidpf ZCALLBACK open(voidpf opaque, const void*, int mode)
    {
        // The Archive passed as opaque becomes the stream handed to every other callback; write
        // mode is refused.
        return (mode & ZLIB_FILEFUNC_MODE_WRITE) ? nullptr : opaque;
    }
    static uLong ZCALLBACK read(voidpf, voidpf stream, void* buf, uLong size)
    {
        auto* self = static_cast<Archive*>(stream);
        const auto total = static_cast<ZPOS64_T>(self->bytes.size());
        // Reads stop at the end of the bytes. Example: with 100 bytes, position 90 and size 64, n
        // is 10; a position at or past the end gives 0.
        const ZPOS64_T n = std::min<ZPOS64_T>(size, total - std::min(self->position, total));
        if (n > 0)
            std::memcpy(buf, self->bytes.constData() + self->position, static_cast<size_t>(n));
        self->position += n;
        return static_cast<uLong>(n);
    }
    static uLong ZCALLBACK write(voidpf, voidpf, const void*, uLong) { return 0; }
    static ZPOS64_T ZCALLBACK tell(voidpf, voidpf stream) { return static_cast<Archive*>(stream)->position; }
    static long ZCALLBACK seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
    {
        auto* self = static_cast<Archive*>(stream);
        const auto total = static_cast<ZPOS64_T>(self->bytes.size());
        ZPOS64_T from = 0;
        switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: from = 0; break;
        case ZLIB_FILEFUNC_SEEK_CUR: from = self->position; break;
        case ZLIB_FILEFUNC_SEEK_END: from = total; break;
        default: return -1;
        }
        // Checking offset > total first keeps total - offset from wrapping. Example: 100 bytes,
        // SEEK_CUR from 90 with offset 20 fails because 90 > 80. Seeking exactly to the end is
        // allowed.
        if (offset > total || from > total - offset)
            return -1;
        self->position = from + offset;
        return 0;
    }
    static int ZCALLBACK close(voidpf, voidpf) { return 0; }
    static int ZCALLBACK error(voidpf, voidpf) { return 0; }
};

Unzipper::Unzipper(qint64 maxEntryBytes, qint64 maxTotalBytes)
    : m_maxEntryBytes(maxEntryBytes), m_maxTotalBytes(maxTotalBytes)
{
}

Unzipper::~Unzipper()
{
    CloseZip();
}

bool Unzipper::OpenZip(const QByteArray& archive)
{
    // The old handle is closed before its Archive is freed, since its callbacks point at that
    // Archive.
    CloseZip();
    m_errors.clear();
    auto opened = std::make_unique<Archive>();
    opened->bytes = archive;
    zlib_filefunc64_def functions{};
    functions.zopen64_file = &Archive::open;
    functions.zread_file = &Archive::read;
    functions.zwrite_file = &Archive::write;
    functions.ztell64_file = &Archive::tell;
    functions.zseek64_file = &Archive::seek;
    functions.zclose_file = &Archive::close;
    functions.zerror_file = &Archive::error;
    functions.opaque = opened.get();
    // The name only reaches the open callback, which ignores it.
    opened->zip = unzOpen2_64("archive", &functions);
    if (!opened->zip) {
        m_errors << QStringLiteral("not a zip archive");
        return false;
    }
    // The unique_ptr keeps the Archive at a fixed address, which the opaque pointer needs.
    m_archive = std::move(opened);
    return true;
}

void Unzipper::CloseZip()
{
    if (m_archive && m_archive->zip)
        unzClose(m_archive->zip);
    m_archive.reset();
}

std::optional<QStringList> Unzipper::EntryPath(const QString& name)
{
    // Worked examples: "a\\b/./c" gives ["a","b","c"]; "dir/" gives ["dir",""]; "../x", "/x",
    // "C:x" and "./" are all refused.
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || drive.match(path).hasMatch())
        return std::nullopt;
    const bool folder = path.endsWith(QLatin1Char('/'));
    QStringList names;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return std::nullopt;
        if (part != QLatin1String("."))
            names << part;
    }
    if (names.isEmpty())
        return std::nullopt;
    // A trailing empty name marks a folder entry for UnzipTo.
    if (folder)
        names << QString();
    return names;
}

bool Unzipper::UnzipTo(const OpenedFolder& base, const QStringList& under)
{
    // Without an open archive nothing is done, and no error is recorded.
    if (!m_archive)
        return false;
    unzFile zip = m_archive->zip;
    QString why;
    m_writeFailed = false;
    if (!under.isEmpty() && !MakeFoldersBelow(base, under, &why)) {
        m_errors << why;
        m_writeFailed = true;
        return false;
    }

    bool allDone = true;
    qint64 total = 0;
    int status = unzGoToFirstFile(zip);
    for (; status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        // One spare byte beyond the size passed keeps the name zero-terminated; size_filename
        // still reports the full stored length.
        char rawName[kMaxNameBytes + 1] = {};
        if (unzGetCurrentFileInfo64(zip, &info, rawName, sizeof rawName - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
            m_errors << QStringLiteral("unreadable entry");
            allDone = false;
            continue;
        }
        // A longer name would be cut, and the entry written under a name the archive does not hold.
        if (info.size_filename > uLong(kMaxNameBytes)) {
            m_errors << QStringLiteral("entry %1...: refused, its name is longer than %2 bytes")
                            .arg(QString::fromLatin1(rawName, 64))
                            .arg(kMaxNameBytes);
            allDone = false;
            continue;
        }
        const QByteArray raw(rawName, static_cast<qsizetype>(info.size_filename));
        // Bit 11: the name is UTF-8; older archives store it in an 8-bit code page.
        const QString name = (info.flag & 0x800) ? QString::fromUtf8(raw) : QString::fromLatin1(raw);
        const std::optional<QStringList> path = EntryPath(name);
        // A name containing an embedded zero byte is refused, like a path leaving the folder.
        if (!path || raw.contains('\0')) {
            m_errors << QStringLiteral("entry %1: refused, it does not stay inside the folder").arg(name);
            allDone = false;
            continue;
        }
        const QStringList target = under + *path;
        if (path->last().isEmpty()) {
            // A folder entry only creates folders; the trailing empty marker is dropped.
            if (!MakeFoldersBelow(base, target.mid(0, target.size() - 1), &why)) {
                m_errors << why;
                m_writeFailed = true;
                allDone = false;
            }
            continue;
        }

        // Only these two methods are unpacked and checked against the CRC; any other would hand out
        // its compressed bytes as the file.
        if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
            m_errors << QStringLiteral("entry %1: refused, compression method %2 is not supported")
                            .arg(name)
                            .arg(info.compression_method);
            allDone = false;
            continue;
        }
        if (unzOpenCurrentFile(zip) != UNZ_OK) {
            m_errors << QStringLiteral("entry %1: cannot be unpacked").arg(name);
            allDone = false;
            continue;
        }
        QByteArray data;
        bool ok = true;
        char chunk[64 * 1024];
        for (;;) {
            const int got = unzReadCurrentFile(zip, chunk, sizeof chunk);
            if (got < 0) {
                m_errors << QStringLiteral("entry %1: damaged (%2)").arg(name).arg(got);
                ok = false;
                break;
            }
            if (got == 0)
                break;
            // Every byte inflated counts, a refused entry's too: entries that all point at one huge
            // stream must not each get the whole limit.
            total += got;
            // Example with limits 100 and 150: an entry that inflates 100 bytes brings the total
            // to 100. The next one is refused at 60 bytes, because the total reaches 160, even
            // though it is under the per-entry limit.
            if (data.size() + got > m_maxEntryBytes || total > m_maxTotalBytes) {
                m_errors << QStringLiteral("entry %1: refused, it unpacks to more than the limit").arg(name);
                ok = false;
                break;
            }
            data.append(chunk, got);
        }
        unzCloseCurrentFile(zip);
        // The library checks the CRC only when the declared size was read to its end: both are
        // checked here, on what was actually unpacked.
        if (ok && (quint64(data.size()) != quint64(info.uncompressed_size)
                   || crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())) != info.crc)) {
            m_errors << QStringLiteral("entry %1: damaged (size or CRC)").arg(name);
            ok = false;
        }
        if (ok && !WriteFileBelow(base, target, data, &why)) {
            m_errors << why;
            m_writeFailed = true;
            ok = false;
        }
        // A failed entry does not stop the walk; every entry is still tried, and the result is
        // false if any failed.
        allDone = allDone && ok;
    }
    // A complete walk ends with UNZ_END_OF_LIST_OF_FILE; any other status means the directory
    // could not be read to its end.
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        m_errors << QStringLiteral("the archive's directory is damaged");
        allDone = false;
    }
    return allDone;
}
