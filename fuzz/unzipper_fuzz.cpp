/*
 * Fuzzes the unzipper with each input taken as an archive. First it checks EntryPath's splitting
 * on the raw bytes as a name. Then it unpacks into a folder under one temporary root kept for the
 * whole process, writes the same bytes to a file and reads them back with minizip into an
 * Expected. Last, it walks the unpacked folder against that Expected. A run whose reads pass the
 * total limit checks only the unzipper's result against its errors and that nothing landed beside
 * the target.
 */
#include "guarded_path.h"
#include "unzipper.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

// Archives are outside input: whatever they hold, every file they unpack stays in the target folder,
// every file written is an entry of the archive, and every refusal is told. The archive is read a
// second time here, from a file, with minizip's own file functions.

namespace {

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "unzipper: %s\n", what);
    std::fflush(stderr);
    __builtin_trap();
}

// Small limits, so that what the unzipper may refuse for size stays cheap to read here as well.
constexpr qint64 kEntryLimit = 1024 * 1024;
constexpr qint64 kTotalLimit = 4 * 1024 * 1024;
// Longer names count as refused.
constexpr uLong kNameLimit = 1023;

// The path below the target folder of an entry name: '/' and '\' separate, "." and empty steps go;
// absolute names, drive letters and ".." steps are refused (nullopt). folder: the name ends in a
// separator.
std::optional<QStringList> pathOf(QString name, bool* folder)
{
    // Turning backslashes into slashes first lets one split and one absolute-path test cover both
    // separators.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (name.startsWith(QLatin1Char('/')) || drive.match(name).hasMatch())
        return std::nullopt;
    QStringList parts;
    // For example "a/./b//c/" gives [a, b, c] with folder set, while "a/../b" is refused outright
    // rather than resolved.
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part == QLatin1String(".."))
            return std::nullopt;
        if (!part.isEmpty() && part != QLatin1String("."))
            parts << part;
    }
    // A name of only separators and dots, such as "./", names no path and is refused.
    if (parts.isEmpty())
        return std::nullopt;
    *folder = name.endsWith(QLatin1Char('/'));
    return parts;
}

// What unpacking the archive must give.
struct Expected {
    bool known = true;    // false: past the total limit, the reads here stopped
    bool refusal = false;  // some entry must be refused, or the directory is damaged
    QMap<QString, std::vector<QByteArray>> files;  // path: the contents of its entries, in order
    QSet<QString> folders;                         // folders that may be made
};

// Adds each leading run of 1 to count steps; for [a, b, c] with count 2 that is "a" and "a/b", so
// a file's own name is never taken for a folder.
void addFolders(Expected& expected, const QStringList& path, qsizetype count)
{
    for (qsizetype i = 1; i <= count; ++i)
        expected.folders.insert(path.first(i).join(QLatin1Char('/')));
}

Expected expectedOf(const QString& archivePath)
{
    Expected expected;
    // The unzipper opened these same bytes, so failing to open them from the file is itself a
    // broken promise.
    unzFile zip = unzOpen64(QFile::encodeName(archivePath).constData());
    if (!zip)
        broken("the archive opened by the unzipper does not open from its file");
    qint64 total = 0;
    int status = unzGoToFirstFile(zip);
    for (; status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        // Static, and large enough for any name length the 16-bit field of the zip format can
        // give.
        static char name[65536];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK
            || info.size_filename > kNameLimit) {
            expected.refusal = true;
            continue;
        }
        // The length comes from the header, not from a terminator, so a NUL inside the name stays
        // visible and the name is refused.
        const QByteArray raw(name, qsizetype(info.size_filename));
        bool folder = false;
        const std::optional<QStringList> path
            = raw.contains('\0') ? std::nullopt
                                 : pathOf((info.flag & 0x800) ? QString::fromUtf8(raw) : QString::fromLatin1(raw), &folder);
        if (!path) {
            expected.refusal = true;
            continue;
        }
        // A folder entry makes every step of its path a folder that may be made, and has no data
        // to read.
        if (folder) {
            addFolders(expected, *path, path->size());
            continue;
        }
        // Only stored (method 0) and deflated entries can be unpacked; any other method must be
        // refused.
        if ((info.compression_method != 0 && info.compression_method != Z_DEFLATED) || unzOpenCurrentFile(zip) != UNZ_OK) {
            expected.refusal = true;
            continue;
        }
        QByteArray data;
        static char chunk[64 * 1024];
        int got = 0;
        // The limit is tested after each read, so the total can pass it by up to one chunk before
        // the loop stops.
        while ((got = unzReadCurrentFile(zip, chunk, sizeof chunk)) > 0 && total <= kTotalLimit) {
            data.append(chunk, got);
            total += got;
        }
        unzCloseCurrentFile(zip);
        if (total > kTotalLimit) {
            // Past the total limit, what the unzipper unpacked is not predicted, so the scan stops
            // and the folder is not checked.
            expected.known = false;
            break;
        }
        // A read error, a size or CRC that disagrees with the header, or an entry over its own
        // limit each make the entry one that must be refused.
        if (got < 0 || quint64(data.size()) != info.uncompressed_size
            || crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())) != info.crc
            || data.size() > kEntryLimit) {
            expected.refusal = true;
            continue;
        }
        addFolders(expected, *path, path->size() - 1);
        // Entries of the same path are kept in archive order, so a later duplicate can be told
        // from an earlier one.
        expected.files[path->join(QLatin1Char('/'))].push_back(data);
    }
    // The walk ended on some error other than the end of the list, so the central directory is
    // damaged. This is skipped after a break, when the status is still UNZ_OK.
    if (expected.known && status != UNZ_END_OF_LIST_OF_FILE)
        expected.refusal = true;
    unzClose(zip);
    return expected;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        broken("a file written cannot be read back");
    return file.readAll();
}

// With allDone, each file must hold the last entry of its path and every expected file must exist.
// Without it, an unpacking stopped part way may hold any of its entries or miss some.
void checkUnpacked(const QString& target, const Expected& expected, bool allDone)
{
    QSet<QString> found;
    QDirIterator it(target, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        // The relative path uses '/' separators, the same form as the keys of files and folders.
        const QString path = QDir(target).relativeFilePath(entry.filePath());
        // Links are tested first, because isDir and isFile follow a link to its target.
        if (entry.isSymLink())
            broken("a link was made");
        if (entry.isDir()) {
            if (!expected.folders.contains(path))
                broken("a folder was made that no entry leads to");
            continue;
        }
        if (!entry.isFile())
            broken("something other than a file or a folder was made");
        const auto contents = expected.files.constFind(path);
        if (contents == expected.files.constEnd())
            broken("a file was written for no entry, or for a refused one");
        const QByteArray data = readAll(entry.filePath());
        if (std::find(contents->begin(), contents->end(), data) == contents->end())
            broken("a file holds what no entry of its name holds");
        if (allDone && data != contents->back())
            broken("a file does not hold its last entry");
        found.insert(path);
    }
    // Every path in found is a key of files, so equal counts mean none was left out.
    if (allDone && found.size() != expected.files.size())
        broken("an entry was not written, yet no error was told");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // Each step EntryPath returns must be a real name with no separator in it; only the last step
    // may be empty.
    if (const auto path = Unzipper::EntryPath(QString::fromLatin1(bytes))) {
        for (qsizetype i = 0; i < path->size(); ++i) {
            const QString& part = path->at(i);
            const bool last = i + 1 == path->size();
            if ((part.isEmpty() && !last) || part == QLatin1String(".") || part == QLatin1String("..")
                || part.contains(QLatin1Char('/')) || part.contains(QLatin1Char('\\')))
                broken("an entry path holds a step that leaves or names no folder");
        }
    }

    // Static, so one temporary root serves every run and is removed when the process exits.
    static QTemporaryDir root;
    const QString target = root.path() + QStringLiteral("/t");
    const QString archive = root.path() + QStringLiteral("/archive.zip");
    // The target is made again each run, because the end of the run removes it.
    QDir().mkpath(target);
    Unzipper zip(kEntryLimit, kTotalLimit);
    if (zip.OpenZip(bytes)) {
        const bool allDone = zip.UnzipTo(OpenFolder(target));
        // A run that did not finish must tell at least one error, and a finished one must tell
        // none.
        if (allDone != zip.errors().isEmpty())
            broken("the result and the errors told disagree");
        // The unzipper is closed before the same bytes are written and reopened from the file.
        zip.CloseZip();

        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            broken("cannot write the archive");
        file.close();
        const Expected expected = expectedOf(archive);
        QFile::remove(archive);
        // The folder is checked only when the reads here stayed within the total limit.
        if (expected.known) {
            // An archive that holds a refusal must never unpack with success reported.
            if (expected.refusal && allDone)
                broken("an entry that must be refused was not");
            checkUnpacked(target, expected, allDone);
        }
    } else if (!zip.errors().size()) {
        broken("an archive that does not open tells no error");
    }
    // Nothing may land beside the target folder.
    if (QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() != 1)
        broken("something landed beside the target folder");
    // Clears the output so the next run's checks see only what that run wrote.
    QDir(target).removeRecursively();
    return 0;
}
