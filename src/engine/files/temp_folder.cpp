#include "temp_folder.h"

#include "file_error.h"
#include "input_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_overrideMutex;
QString g_override;

const QString kFolderName = QStringLiteral("kv-isp");

bool plainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString joined(const QString& base, const QStringList& names, qsizetype count)
{
    QString path = base;
    for (qsizetype i = 0; i < count; ++i) {
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += names[i];
    }
    return path;
}

// Steps from dirFd into the folder `name`, never through a link; creates it first when asked.
Fd openSubfolder(int dirFd, const QString& name, bool create, bool ignoreCase, const QString& path, QString* why)
{
    QByteArray raw = QFile::encodeName(name);
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd fd(::openat(dirFd, raw.constData(), flags));
    if (!fd.valid() && errno == ENOENT && create) {
        if (::mkdirat(dirFd, raw.constData(), 0700) != 0 && errno != EEXIST) {
            Fail(why, QStringLiteral("create folder ") + path, errno);
            return fd;
        }
        fd = Fd(::openat(dirFd, raw.constData(), flags));
    } else if (!fd.valid() && errno == ENOENT && ignoreCase) {
        if (const std::optional<QByteArray> match = FindIgnoringCase(dirFd, raw, S_IFDIR, false))
            fd = Fd(::openat(dirFd, match->constData(), flags));
        else
            errno = ENOENT;
    }
    if (!fd.valid())
        Fail(why, QStringLiteral("open folder ") + path, errno);
    return fd;
}

// The folder that holds the last name of `names`.
Fd walkToParent(const OpenedFolder& base, const QStringList& names, bool create, bool ignoreCase, QString* why)
{
    if (names.isEmpty() || !std::all_of(names.begin(), names.end(), plainName)) {
        FailWith(why, QStringLiteral("not a plain path below ") + base.path + QStringLiteral(": ")
                          + names.join(QLatin1Char('/')));
        return Fd();
    }
    if (!base.isOpen()) {
        Fail(why, QStringLiteral("open folder ") + base.path, EBADF);
        return Fd();
    }
    Fd dir(::openat(base.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        Fail(why, QStringLiteral("open folder ") + base.path, errno);
    for (qsizetype i = 0; dir.valid() && i + 1 < names.size(); ++i)
        dir = openSubfolder(dir.get(), names[i], create, ignoreCase, joined(base.path, names, i + 1), why);
    return dir;
}

QString defaultParent()
{
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (QDir::isAbsolutePath(cache))
        return cache;
    QString home = qEnvironmentVariable("HOME");
    if (!QDir::isAbsolutePath(home)) {
        if (const passwd* user = ::getpwuid(::geteuid()))
            home = QFile::decodeName(user->pw_dir);
    }
    return QDir::isAbsolutePath(home) ? home + QStringLiteral("/.cache") : QString();
}

// Creates the folder that place names, as its owner would: mode 0700.
bool makeFolder(const PathPlace& place, QString* why)
{
    if (::mkdirat(place.folder.get(), place.name.constData(), 0700) != 0 && errno != EEXIST)
        return Fail(why, QStringLiteral("create folder ") + place.path, errno);
    return true;
}

// No one but the user (or root) may change what the parent holds, or the folder could be swapped.
bool safeParent(int parentFd, const QString& folder, QString* why)
{
    struct stat st {};
    if (::fstat(parentFd, &st) != 0)
        return Fail(why, QStringLiteral("stat the folder of ") + folder, errno);
    const QString parent = QFileInfo(folder).path();
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return FailWith(why, parent + QStringLiteral(" belongs to another user"));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return FailWith(why, parent + QStringLiteral(" may be written by other users"));
    return true;
}

}  // namespace

void SetTempPathOverride(const QString& folder)
{
    std::lock_guard lock(g_overrideMutex);
    g_override = folder;
}

OpenedFolder GetTempPath(QString* why)
{
    QString folder;
    {
        std::lock_guard lock(g_overrideMutex);
        folder = g_override;
    }
    if (folder.isEmpty()) {
        const QString parent = defaultParent();
        if (parent.isEmpty()) {
            FailWith(why, QStringLiteral("no home folder for the temporary folder"));
            return {};
        }
        // ~/.cache of a new account may not exist yet; it is the user's own as well.
        PathPlace parentPlace;
        if (!WalkToPlace(parent, &parentPlace, why) || !makeFolder(parentPlace, why))
            return {};
        folder = parent + QLatin1Char('/') + kFolderName;
    }
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);

    PathPlace place;
    if (!WalkToPlace(folder, &place, why, LastLink::Keep) || !safeParent(place.folder.get(), folder, why)
        || !makeFolder(place, why))
        return {};
    // The checks run on the folder that was opened, and the caller gets that very descriptor.
    OpenedFolder opened;
    opened.fd = Fd(::openat(place.folder.get(), place.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.fd.valid()) {
        Fail(why, QStringLiteral("open folder ") + folder, errno);
        return {};
    }
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) {
        Fail(why, QStringLiteral("stat ") + folder, errno);
        return {};
    }
    if (st.st_uid != ::geteuid()) {
        FailWith(why, folder + QStringLiteral(" belongs to another user"));
        return {};
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        FailWith(why, folder + QStringLiteral(" may be written by other users"));
        return {};
    }
    opened.path = folder + QLatin1Char('/');
    return opened;
}

bool MakeFoldersBelow(const OpenedFolder& base, const QStringList& names, QString* why)
{
    Fd parent = walkToParent(base, names, true, false, why);
    if (!parent.valid())
        return false;
    return openSubfolder(parent.get(), names.last(), true, false, joined(base.path, names, names.size()), why).valid();
}

bool WriteFileBelow(const OpenedFolder& base, const QStringList& names, QByteArrayView data, QString* why)
{
    Fd parent = walkToParent(base, names, true, false, why);
    if (!parent.valid())
        return false;
    const QString path = joined(base.path, names, names.size());
    const QByteArray raw = QFile::encodeName(names.last());

    // Whatever stood there goes first: a file is replaced, a link is removed rather than written
    // through, and the new file shares its contents with no other name. A folder stays and fails.
    if (::unlinkat(parent.get(), raw.constData(), 0) != 0 && errno != ENOENT)
        return Fail(why, QStringLiteral("replace ") + path, errno);
    const Fd file(::openat(parent.get(), raw.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        return Fail(why, QStringLiteral("create ") + path, errno);
    const char* next = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(file.get(), next, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return Fail(why, QStringLiteral("write ") + path, written < 0 ? errno : EIO);
        next += written;
        left -= written;
    }
    return true;
}

std::optional<QByteArray> ReadFileBelow(const OpenedFolder& base, const QStringList& names, qint64 maxBytes,
                                        bool ignoreCase, QString* why)
{
    Fd parent = walkToParent(base, names, false, ignoreCase, why);
    if (!parent.valid())
        return std::nullopt;
    const QString path = joined(base.path, names, names.size());
    PathPlace place;
    place.folder = std::move(parent);
    place.name = QFile::encodeName(names.last());
    place.path = path;
    if (ignoreCase) {
        if (const std::optional<QByteArray> match = FindIgnoringCase(place.folder.get(), place.name, S_IFREG, false))
            place.name = *match;
    }
    InputFile file;
    if (!file.open(place)) {
        if (file.errorCode() == kNotRegular || file.errorCode() == EISDIR || file.errorCode() == ELOOP)
            FailWith(why, path + QStringLiteral(" is not a plain file"));
        else
            FailWith(why, file.why());
        return std::nullopt;
    }
    if (file.size() > maxBytes) {
        FailWith(why, path + QStringLiteral(" is larger than %1 bytes").arg(maxBytes));
        return std::nullopt;
    }
    QByteArray bytes(qsizetype(file.size()), Qt::Uninitialized);
    const int64_t got = file.read(bytes.data(), file.size());
    if (got < 0) {
        Fail(why, QStringLiteral("read ") + path, file.errorCode());
        return std::nullopt;
    }
    bytes.truncate(qsizetype(got));  // the file shrank meanwhile: what is there
    return bytes;
}
