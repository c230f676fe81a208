#include "temp_folder.h"

#include "file_error.h"
#include "input_file.h"
#include "new_file.h"
#include "user_account.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_overrideMutex;
QString g_override;

const QString kFolderName = QStringLiteral("kv-isp");
// Opens of a file below that keeps being replaced while it is opened, before the read gives up.
constexpr int kMaxOpens = 100;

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

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Makes the folder `name` in parentFd (mode 0700), but never inside another user's folder: that
// user's own programs could no longer use the name. A folder that another process made meanwhile is
// taken as it is. Then opened without following a link.
Fd makeOwnFolder(int parentFd, const QByteArray& name, const QString& path, QString* why)
{
    if (!ownedByUser(parentFd, QFileInfo(path).path(), why))
        return Fd();
    if (::mkdirat(parentFd, name.constData(), 0700) != 0 && errno != EEXIST) {
        Fail(why, QStringLiteral("create folder ") + path, errno);
        return Fd();
    }
    Fd fd(::openat(parentFd, name.constData(), kFolderFlags));
    if (!fd.valid())
        Fail(why, QStringLiteral("open folder ") + path, errno);
    return fd;
}

// The folder `name` in parentFd, a folder of this user's own, opened without following a link. It
// is made (mode 0700) when missing, as makeOwnFolder says.
Fd openOwnFolder(int parentFd, const QByteArray& name, const QString& path, QString* why)
{
    Fd fd(::openat(parentFd, name.constData(), kFolderFlags));
    if (!fd.valid() && errno == ENOENT)
        fd = makeOwnFolder(parentFd, name, path, why);
    else if (!fd.valid())
        Fail(why, QStringLiteral("open folder ") + path, errno);
    if (fd.valid() && !ownedByUser(fd.get(), path, why))
        fd.reset();
    return fd;
}

QString accountHome()
{
    return QFile::decodeName(AccountHome(::geteuid()));
}

// A cache home: walked as every other path, so that a link of the user's own leads to it whichever
// way it is named; made when missing (makeOwnFolder). Used only when it is this user's own and no
// sticky folder that others may write.
OpenedFolder openCacheHome(const QString& named, QString* why)
{
    const QString path = withoutTrailingSlashes(named);
    PathPlace place;
    if (!WalkToPlace(path, &place, why))
        return {};
    Fd fd(::openat(place.folder.get(), place.name.constData(), kFolderFlags));
    if (!fd.valid() && errno == ENOENT && place.links.empty())
        fd = makeOwnFolder(place.folder.get(), place.name, path, why);
    else if (!fd.valid())
        Fail(why, QStringLiteral("open folder ") + path, errno);
    if (!fd.valid())
        return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        Fail(why, QStringLiteral("stat ") + path, errno);
        return {};
    }
    if (!LinksAllow(place, fd.get(), &st, why))
        return {};
    if (st.st_uid != ::geteuid()) {
        FailWith(why, path + QStringLiteral(" belongs to another user"));
        return {};
    }
    if (SharedStickyFolder(st)) {
        FailWith(why, path + QStringLiteral(" is a sticky folder that other users may write"));
        return {};
    }
    OpenedFolder home;
    home.fd = std::move(fd);
    home.path = path;
    return home;
}

// The cache home of the user the tool runs as, never another user's: `sudo -E` and `su` keep the
// caller's variables. Each candidate that does not qualify passes to the next.
OpenedFolder userCache(QString* why)
{
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (QDir::isAbsolutePath(cache)) {
        OpenedFolder folder = openCacheHome(cache, why);
        if (folder.isOpen())
            return folder;
    }
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home)) {
        const OpenedFolder folder = OpenFolder(home, why);
        if (folder.isOpen() && ownedByUser(folder.fd.get(), home, why)) {
            OpenedFolder inHome = openCacheHome(joinedPath(home, QStringLiteral(".cache")), why);
            if (inHome.isOpen())
                return inHome;
        }
    }
    const QString account = accountHome();
    if (!QDir::isAbsolutePath(account)) {
        FailWith(why, QStringLiteral("no home folder for the temporary folder"));
        return {};
    }
    return openCacheHome(joinedPath(account, QStringLiteral(".cache")), why);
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
    // descriptor. Others may not write the folder itself: a umask or a chmod that allowed it is
    // undone, on the very folder that was checked to be the user's.
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) {
        Fail(why, QStringLiteral("stat ") + folder, errno);
        return {};
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && ::fchmod(opened.fd.get(), 0700) != 0) {
        Fail(why, QStringLiteral("make ") + folder + QStringLiteral(" private"), errno);
        return {};
    }
    opened.path = folder + QLatin1Char('/');
    return opened;
}

// Removes everything below the folder dirFd, never through a link: a link is removed itself.
void removeBelow(int dirFd, int depth)
{
    Fd listFd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listFd.valid())
        return;
    DIR* dir = ::fdopendir(listFd.get());
    if (!dir)
        return;
    listFd.release();  // the listing owns it now
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    for (const QByteArray& name : names) {
        if (::unlinkat(dirFd, name.constData(), 0) == 0 || (errno != EISDIR && errno != EPERM))
            continue;
        // A folder: opened without following a link, emptied, removed. Deeper than anything
        // written here, it is left.
        const Fd sub(::openat(dirFd, name.constData(), kFolderFlags));
        if (sub.valid() && depth < 32)
            removeBelow(sub.get(), depth + 1);
        ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR);
    }
}

// The process's own folder, for when the cache home gives none.
struct ProcessFolder {
    Fd parent;
    Fd folder;
    QByteArray name;
    QString path;  // ends with '/'
    pid_t maker = 0;
};

std::mutex g_processMutex;
ProcessFolder g_process;

void removeProcessFolder()
{
    std::lock_guard lock(g_processMutex);
    ProcessFolder& made = g_process;
    // A child forked from the process shares the folder, not its end.
    if (made.folder.valid() && made.maker == ::getpid()) {
        removeBelow(made.folder.get(), 0);
        struct stat now {};
        struct stat mine {};
        // Only the folder made here: whatever took its name meanwhile stays.
        if (::fstat(made.folder.get(), &mine) == 0
            && ::fstatat(made.parent.get(), made.name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
            && now.st_dev == mine.st_dev && now.st_ino == mine.st_ino)
            ::unlinkat(made.parent.get(), made.name.constData(), AT_REMOVEDIR);
    }
    made = ProcessFolder();
}

// A fresh folder in parent: a name no one had, made here, so that no one else can own it.
ProcessFolder makeProcessFolder(const QString& parentPath, QString* why)
{
    ProcessFolder made;
    const QString parent = withoutTrailingSlashes(parentPath);
    OpenedFolder opened = OpenFolder(parent, why);
    if (!opened.isOpen())
        return made;
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) {
        Fail(why, QStringLiteral("stat ") + parent, errno);
        return made;
    }
    // Made only where others may not take it away: a folder of the user's, or one as /tmp.
    if (st.st_uid != ::geteuid() && !((st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH))) {
        FailWith(why, parent + QStringLiteral(" belongs to another user"));
        return made;
    }
    for (int attempt = 0; attempt < 100 && !made.folder.valid(); ++attempt) {
        made.name = kFolderName.toLatin1() + '-' + HiddenName().mid(4);
        if (::mkdirat(opened.fd.get(), made.name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            Fail(why, QStringLiteral("create folder ") + joinedPath(parent, QFile::decodeName(made.name)), errno);
            return ProcessFolder();
        }
        made.path = joinedPath(parent, QFile::decodeName(made.name));
        made.folder = Fd(::openat(opened.fd.get(), made.name.constData(), kFolderFlags));
        // Another user may have put their own in its place, where the parent lets them.
        if (!made.folder.valid() || !ownedByUser(made.folder.get(), made.path, why)
            || ::fchmod(made.folder.get(), 0700) != 0) {
            if (!made.folder.valid())
                Fail(why, QStringLiteral("open folder ") + made.path, errno);
            return ProcessFolder();
        }
    }
    if (!made.folder.valid()) {
        Fail(why, QStringLiteral("create a folder in ") + parent, EEXIST);
        return ProcessFolder();
    }
    made.parent = std::move(opened.fd);
    made.path += QLatin1Char('/');
    made.maker = ::getpid();
    return made;
}

// The process's own folder: the one made earlier, or (with make) a new one in $TMPDIR or /tmp.
OpenedFolder processFolder(bool make, QString* why)
{
    std::lock_guard lock(g_processMutex);
    if (!g_process.folder.valid() || g_process.maker != ::getpid()) {
        if (!make)
            return {};
        const QString tmp = qEnvironmentVariable("TMPDIR");
        QStringList parents;
        if (QDir::isAbsolutePath(tmp))
            parents << tmp;
        parents << QStringLiteral("/tmp");
        QString reason;
        for (const QString& parent : parents) {
            ProcessFolder made = makeProcessFolder(parent, &reason);
            if (!made.folder.valid())
                continue;
            static const bool registered = std::atexit(removeProcessFolder) == 0;
            (void)registered;
            g_process = std::move(made);
            break;
        }
        if (!g_process.folder.valid()) {
            FailWith(why, reason);
            return {};
        }
    }
    OpenedFolder opened;
    opened.fd = Fd(::fcntl(g_process.folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!opened.isOpen()) {
        Fail(why, QStringLiteral("open folder ") + g_process.path, errno);
        return {};
    }
    opened.path = g_process.path;
    return opened;
}

}  // namespace

void SetTempPathOverride(const QString& folder)
{
    std::lock_guard lock(g_overrideMutex);
    g_override = folder;
}

void RemoveProcessTempFolder()
{
    removeProcessFolder();
}

OpenedFolder GetTempPath(QString* why, TempFallback fallback)
{
    // A cache folder passed over on the way is no failure when another one serves.
    QString reason;
    OpenedFolder opened = openTempFolder(&reason);
    if (opened.isOpen())
        return opened;
    QString processReason;
    opened = processFolder(fallback == TempFallback::Make, &processReason);
    if (!processReason.isEmpty())
        reason += QStringLiteral("; no folder of the process either: ") + processReason;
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
    IgnoreFileSizeSignal();
    // No one sees it under its name before it is whole: windows that start together read the old
    // file or the new one. The rename replaces a link itself, never what it leads to; a folder in
    // the name's place makes it fail.
    NewFile made = CreateHidden(parent.get(), 0600);
    if (!made.fd.valid())
        return Fail(why, QStringLiteral("create a file beside ") + path, errno);
    // Not synced: the skin is written anew at each start, and a copy lost in a crash with it.
    if (!WriteAllAt(made.fd.get(), data, 0) || !made.fd.reset()) {
        Discard(made, parent.get());
        return Fail(why, QStringLiteral("write ") + path, errno);
    }
    if (::renameat(parent.get(), made.name.constData(), parent.get(), QFile::encodeName(names.last()).constData()) != 0) {
        Discard(made, parent.get());
        return Fail(why, QStringLiteral("replace ") + path, errno);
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
    // Replaced between the look and the open, as another window's unpacking does: the new file is
    // whole too, and taken.
    bool opened = file.open(place);
    for (int attempt = 0; !opened && file.errorCode() == kChanged && attempt < kMaxOpens; ++attempt)
        opened = file.open(place);
    if (!opened) {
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
