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
QString g_homeOverride;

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

// The folder's path without the separators that end it ("/" stays).
QString withoutTrailingSlashes(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

QString joinedPath(const QString& path, const QString& name)
{
    const QString folder = withoutTrailingSlashes(path);
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Checked on the descriptor, so that what is checked is what is used.
bool ownedByUser(int fd, const QString& path, QString* why)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Fail(why, QStringLiteral("stat ") + path, errno);
    if (st.st_uid != ::geteuid())
        return FailWith(why, path + QStringLiteral(" belongs to another user"));
    return true;
}

// The folder `name` in parentFd, a folder of this user's own, opened without following a link. It
// is made (mode 0700) when missing, but never inside another user's folder: that user's own
// programs could no longer use the name.
Fd openOwnFolder(int parentFd, const QByteArray& name, const QString& path, QString* why)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd fd(::openat(parentFd, name.constData(), flags));
    if (!fd.valid() && errno == ENOENT) {
        if (!ownedByUser(parentFd, QFileInfo(path).path(), why))
            return fd;
        if (::mkdirat(parentFd, name.constData(), 0700) != 0 && errno != EEXIST) {
            Fail(why, QStringLiteral("create folder ") + path, errno);
            return fd;
        }
        fd = Fd(::openat(parentFd, name.constData(), flags));
    }
    if (!fd.valid())
        Fail(why, QStringLiteral("open folder ") + path, errno);
    else if (!ownedByUser(fd.get(), path, why))
        fd.reset();
    return fd;
}

QString accountHome()
{
    {
        std::lock_guard lock(g_overrideMutex);
        if (!g_homeOverride.isEmpty())
            return g_homeOverride;
    }
    const passwd* user = ::getpwuid(::geteuid());
    return user ? QFile::decodeName(user->pw_dir) : QString();
}

// .cache in a home folder.
OpenedFolder cacheIn(const OpenedFolder& home, QString* why)
{
    OpenedFolder cache;
    if (!home.isOpen())
        return cache;
    cache.path = joinedPath(home.path, QStringLiteral(".cache"));
    cache.fd = openOwnFolder(home.fd.get(), ".cache", cache.path, why);
    return cache;
}

// The cache folder of the user the tool runs as, never another user's: `sudo -E` and `su` keep
// the caller's variables.
OpenedFolder userCache(QString* why)
{
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (QDir::isAbsolutePath(cache)) {
        OpenedFolder folder = OpenFolder(cache, why);
        if (folder.isOpen() && ownedByUser(folder.fd.get(), cache, why))
            return folder;
    }
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home)) {
        const OpenedFolder folder = OpenFolder(home, why);
        if (folder.isOpen() && ownedByUser(folder.fd.get(), home, why))
            return cacheIn(folder, why);
    }
    const QString account = accountHome();
    if (!QDir::isAbsolutePath(account)) {
        FailWith(why, QStringLiteral("no home folder for the temporary folder"));
        return {};
    }
    return cacheIn(OpenFolder(account, why), why);
}


OpenedFolder openTempFolder(QString* why)
{
    QString folder;
    {
        std::lock_guard lock(g_overrideMutex);
        folder = g_override;
    }
    OpenedFolder opened;
    if (folder.isEmpty()) {
        const OpenedFolder cache = userCache(why);
        if (!cache.isOpen())
            return {};
        folder = joinedPath(cache.path, kFolderName);
        opened.fd = openOwnFolder(cache.fd.get(), QFile::encodeName(kFolderName), folder, why);
    } else {
        folder = withoutTrailingSlashes(folder);
        PathPlace place;
        if (!WalkToPlace(folder, &place, why, LastLink::Keep))
            return {};
        opened.fd = openOwnFolder(place.folder.get(), place.name, folder, why);
    }
    if (!opened.isOpen())
        return {};
    // Who may write its parent does not matter: nothing below is reached but through this
    // descriptor, and no one else may change what it holds.
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) {
        Fail(why, QStringLiteral("stat ") + folder, errno);
        return {};
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        FailWith(why, folder + QStringLiteral(" may be written by other users"));
        return {};
    }
    opened.path = folder + QLatin1Char('/');
    return opened;
}

}  // namespace

void SetTempPathOverride(const QString& folder)
{
    std::lock_guard lock(g_overrideMutex);
    g_override = folder;
}

void SetAccountHomeOverride(const QString& folder)
{
    std::lock_guard lock(g_overrideMutex);
    g_homeOverride = folder;
}

OpenedFolder GetTempPath(QString* why)
{
    // A cache folder passed over on the way is no failure when another one serves.
    QString reason;
    OpenedFolder opened = openTempFolder(&reason);
    if (!opened.isOpen())
        FailWith(why, reason);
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
