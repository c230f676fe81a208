#include "temp_folder.h"

#include "file_error.h"
#include "input_file.h"
#include "new_file.h"
#include "own_folder.h"
#include "user_account.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_overrideMutex;
QString g_override;

const QString kFolderName = QStringLiteral("kv-isp");
// Opens of a file below that keeps being replaced while it is opened, before the read gives up.
constexpr int kMaxOpens = 100;
// Bounds of every walk below a folder: the skin goes three folders deep and holds about ten names.
constexpr int kMaxDepth = 16;
constexpr int kMaxNamesBelow = 4096;
// Names read from each parent of the processes' folders ($TMPDIR, /tmp) when ended ones are removed.
constexpr int kMaxSweptNames = 100000;
// A process's folder is made under a name of its own, locked, then renamed into use; one left in
// the making longer than this was left by a process that ended.
constexpr time_t kMakingSeconds = 60;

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

// Makes the folder `name` in parentFd (mode 0700), but only in a folder that the user controls
// (own_folder.h): in another user's, that user's own programs could no longer use the name, and
// where others may write, they could have taken it first. A folder that another process made
// meanwhile is taken as it is. Then opened without following a link.
Fd makeOwnFolder(int parentFd, const QByteArray& name, const QString& path, QString* why)
{
    struct stat parent {};
    if (::fstat(parentFd, &parent) != 0) {
        Fail(why, QStringLiteral("stat ") + QFileInfo(path).path(), errno);
        return Fd();
    }
    if (!UserControlsFolder(parent, ::geteuid(), QFileInfo(path).path(), why, parentFd))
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
// way it is named; made when missing (makeOwnFolder). Used only when the user controls it.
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
    if (!LinksAllow(place, fd.get(), &st, why) || !UserControlsFolder(st, ::geteuid(), path, why, fd.get()))
        return {};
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
        struct stat st {};
        if (folder.isOpen() && ::fstat(folder.fd.get(), &st) == 0
            && UserControlsFolder(st, ::geteuid(), home, why, folder.fd.get())) {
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

// The names in the folder dirFd, "." and ".." left out, at most `budget` of them all told (budget
// goes down by each). nullopt when it cannot be listed, or holds more unless partial is set.
std::optional<std::vector<QByteArray>> namesIn(int dirFd, int& budget, bool partial = false)
{
    Fd listFd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listFd.valid())
        return std::nullopt;
    DIR* dir = ::fdopendir(listFd.get());
    if (!dir)
        return std::nullopt;
    listFd.release();  // the listing owns it now
    std::vector<QByteArray> names;
    bool whole = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (budget <= 0) {
            whole = false;
            break;
        }
        --budget;
        names.push_back(name);
        errno = 0;
    }
    if (errno != 0)
        whole = false;
    const int error = errno;
    ::closedir(dir);
    errno = error;
    if (!whole && !partial)
        return std::nullopt;
    return names;
}

bool removeBelow(int dirFd, int depth, int& budget);

// Removes the name from the folder dirFd, never through a link: a link is removed itself, a folder
// with what it holds (removeBelow). true when it is gone; otherwise false, errno set.
bool removeEntry(int dirFd, const QByteArray& name, int depth, int& budget)
{
    if (::unlinkat(dirFd, name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    const Fd sub(::openat(dirFd, name.constData(), kFolderFlags));
    if (sub.valid() && depth < kMaxDepth)
        removeBelow(sub.get(), depth + 1, budget);
    return ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Removes everything below the folder dirFd, at most kMaxDepth folders deep and `budget` names all
// told. false when something is left.
bool removeBelow(int dirFd, int depth, int& budget)
{
    const std::optional<std::vector<QByteArray>> names = namesIn(dirFd, budget, true);
    if (!names)
        return false;
    bool removed = true;
    for (const QByteArray& name : *names)
        removed = removeEntry(dirFd, name, depth, budget) && removed;
    return removed;
}

// Keeps below the folder dirFd only what the tool makes there: folders that the user controls (put
// back to 0700 when their mode lets others write, as the user-private group allows) and plain files
// of one link that no one else may write. Anything else (another user's, one that others may
// write, a link, a FIFO, a socket, a device, a folder past the depth bound) is removed, never read
// or written into: another user could have put it there while the folder was open to them.
// false, *why naming it, when something could not be removed or the folder holds more names than
// the walk reads.
bool keepOnlyOwnBelow(int dirFd, const QString& path, int depth, int& budget, QString* why)
{
    const std::optional<std::vector<QByteArray>> names = namesIn(dirFd, budget);
    if (!names) {
        if (budget <= 0)
            return FailWith(why, path + QStringLiteral(" holds more than %1 names").arg(kMaxNamesBelow));
        return Fail(why, QStringLiteral("list ") + path, errno);
    }
    const uid_t user = ::geteuid();
    for (const QByteArray& name : *names) {
        const QString entry = joinedPath(path, QFile::decodeName(name));
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;  // another window's file, renamed into place meanwhile
            return Fail(why, QStringLiteral("stat ") + entry, errno);
        }
        if (S_ISDIR(st.st_mode)) {
            // Judged on the folder that is entered.
            const Fd sub(::openat(dirFd, name.constData(), kFolderFlags));
            struct stat folder {};
            if (sub.valid() && ::fstat(sub.get(), &folder) == 0 && depth < kMaxDepth
                && JudgeFolder(folder, user, sub.get()) == FolderTrust::Own) {
                if ((folder.st_mode & (S_IWGRP | S_IWOTH)) && ::fchmod(sub.get(), 0700) != 0)
                    return Fail(why, QStringLiteral("make ") + entry + QStringLiteral(" private"), errno);
                if (!keepOnlyOwnBelow(sub.get(), entry, depth + 1, budget, why))
                    return false;
                continue;
            }
        } else if (S_ISREG(st.st_mode) && st.st_nlink == 1 && WritableByUserAlone(st, user)) {
            continue;
        }
        if (!removeEntry(dirFd, name, 0, budget))
            return Fail(why, QStringLiteral("remove ") + entry, errno);
    }
    return true;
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
    // Nothing below is reached but through this descriptor. Others may not write the folder itself:
    // a umask or a chmod that allowed it is undone, on the very folder that was checked to be the
    // user's, and what others could have put in it meanwhile is removed.
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) {
        Fail(why, QStringLiteral("stat ") + folder, errno);
        return {};
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && ::fchmod(opened.fd.get(), 0700) != 0) {
        Fail(why, QStringLiteral("make ") + folder + QStringLiteral(" private"), errno);
        return {};
    }
    int budget = kMaxNamesBelow;
    if (!keepOnlyOwnBelow(opened.fd.get(), folder, 0, budget, why))
        return {};
    opened.path = folder + QLatin1Char('/');
    return opened;
}

// The process's own folder, for when the cache home gives none or failed a write. It is made under
// the name kv-isp-<16 hex digits> in $TMPDIR or /tmp, and holds an exclusive lock (flock) on its
// own descriptor while the process lives: the kernel drops it however the process ends, so a later
// start knows the folders of ended processes by the lock it can take (RemoveEndedProcessTempFolders).
struct ProcessFolder {
    Fd parent;
    Fd folder;  // holds the lock
    QByteArray name;
    QString path;    // ends with '/'
    QString reason;  // why the process keeps to it
    pid_t maker = 0;
};

std::mutex g_processMutex;
ProcessFolder g_process;
// Set once a write into the cache's folder failed: what is there is never given again.
bool g_cacheLeft = false;

const QByteArray kProcessPrefix = "kv-isp-";
const QByteArray kMakingPrefix = ".kv-isp-";

// A name that a process folder has: kv-isp-<16 hex digits>, or .kv-isp-<16 hex digits> while it is
// being made (*making).
bool processFolderName(const QByteArray& name, bool* making)
{
    *making = name.startsWith(kMakingPrefix);
    const QByteArray digits = name.mid((*making ? kMakingPrefix : kProcessPrefix).size());
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    return (*making || name.startsWith(kProcessPrefix)) && digits.size() == 16
           && std::all_of(digits.begin(), digits.end(), hex);
}

// $TMPDIR, when it is absolute, and /tmp: where process folders are made and looked for.
QStringList processFolderParents()
{
    QStringList parents;
    const QString tmp = qEnvironmentVariable("TMPDIR");
    if (QDir::isAbsolutePath(tmp) && withoutTrailingSlashes(tmp) != QLatin1String("/tmp"))
        parents << tmp;
    parents << QStringLiteral("/tmp");
    return parents;
}

// The parent, opened, when process folders may be made in it: a folder that the user controls, or
// a sticky one of root's or the user's that others may write (as /tmp), where no one else may take
// the user's names away.
OpenedFolder openProcessFolderParent(const QString& path, QString* why)
{
    const QString parent = withoutTrailingSlashes(path);
    OpenedFolder opened = OpenFolder(parent, why);
    if (!opened.isOpen())
        return {};
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) {
        Fail(why, QStringLiteral("stat ") + parent, errno);
        return {};
    }
    if (!HoldsUsersTemporaryFolders(st, ::geteuid(), opened.fd.get())) {
        UserControlsFolder(st, ::geteuid(), parent, why, opened.fd.get());
        return {};
    }
    opened.path = parent;
    return opened;
}

void removeProcessFolder()
{
    std::lock_guard lock(g_processMutex);
    ProcessFolder& made = g_process;
    // A child forked from the process shares the folder, not its end.
    if (made.folder.valid() && made.maker == ::getpid()) {
        int budget = kMaxNamesBelow;
        removeBelow(made.folder.get(), 0, budget);
        struct stat now {};
        struct stat mine {};
        // Only the folder made here: whatever took its name meanwhile stays.
        if (::fstat(made.folder.get(), &mine) == 0
            && ::fstatat(made.parent.get(), made.name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
            && SameFile(now, mine))
            ::unlinkat(made.parent.get(), made.name.constData(), AT_REMOVEDIR);
    }
    made = ProcessFolder();
    g_cacheLeft = false;
}

// Renames from to the free name to in folder, never over another entry: false, errno EEXIST, when
// the name is taken.
bool renameToFreeName(int folder, const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without it: the name is random, so looking first leaves only a chance of about
    // none that another of the user's own processes takes it meanwhile.
    struct stat st {};
    if (::fstatat(folder, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(folder, from.constData(), folder, to.constData()) == 0;
}

// A fresh folder in parent: a name no one had, made here, so that no one else can own it. It is
// locked before it takes its name, so that a sweep of another process never takes it for ended.
ProcessFolder makeProcessFolder(const QString& parentPath, QString* why)
{
    ProcessFolder made;
    OpenedFolder opened = openProcessFolderParent(parentPath, why);
    if (!opened.isOpen())
        return made;
    const int parent = opened.fd.get();
    for (int attempt = 0; attempt < 100 && !made.folder.valid(); ++attempt) {
        const QByteArray digits = HiddenName().mid(4);
        const QByteArray making = kMakingPrefix + digits;
        made.name = kProcessPrefix + digits;
        made.path = joinedPath(opened.path, QFile::decodeName(made.name));
        if (::mkdirat(parent, making.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            Fail(why, QStringLiteral("create folder ") + made.path, errno);
            return ProcessFolder();
        }
        made.folder = Fd(::openat(parent, making.constData(), kFolderFlags));
        if (!made.folder.valid()) {
            Fail(why, QStringLiteral("open folder ") + made.path, errno);
            return ProcessFolder();
        }
        // Another user may have put their own in its place, where the parent lets them.
        if (!ownedByUser(made.folder.get(), made.path, why))
            return ProcessFolder();
        if (::fchmod(made.folder.get(), 0700) != 0 || ::flock(made.folder.get(), LOCK_EX | LOCK_NB) != 0
            || !renameToFreeName(parent, making, made.name)) {
            const int error = errno;
            ::unlinkat(parent, making.constData(), AT_REMOVEDIR);
            made.folder.reset();
            if (error == EEXIST)
                continue;
            Fail(why, QStringLiteral("create folder ") + made.path, error);
            return ProcessFolder();
        }
    }
    if (!made.folder.valid()) {
        Fail(why, QStringLiteral("create a folder in ") + opened.path, EEXIST);
        return ProcessFolder();
    }
    made.parent = std::move(opened.fd);
    made.path += QLatin1Char('/');
    made.maker = ::getpid();
    return made;
}

bool haveProcessFolder()
{
    return g_process.folder.valid() && g_process.maker == ::getpid();
}

// The process's own folder: the one made earlier, or (with make) a new one in $TMPDIR or /tmp, kept
// with the reason the process takes it. *why says why there is none.
OpenedFolder processFolder(bool make, const QString& reason, QString* why)
{
    std::lock_guard lock(g_processMutex);
    if (!haveProcessFolder()) {
        if (!make)
            return {};
        QString failure;
        for (const QString& parent : processFolderParents()) {
            ProcessFolder made = makeProcessFolder(parent, &failure);
            if (!made.folder.valid())
                continue;
            static const bool registered = std::atexit(removeProcessFolder) == 0;
            (void)registered;
            made.reason = reason;
            g_process = std::move(made);
            break;
        }
        if (!haveProcessFolder()) {
            FailWith(why, failure);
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

// Removes the process folder `name` in parent when its process has ended: a folder of the user's
// whose lock can be had. Never through a link.
void removeIfEnded(int parent, const QByteArray& name, bool making)
{
    const Fd folder(::openat(parent, name.constData(), kFolderFlags));
    struct stat st {};
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0 || JudgeFolder(st, ::geteuid(), folder.get()) != FolderTrust::Own)
        return;
    // Between its making and its lock, a folder is free for a moment.
    if (making && std::time(nullptr) - st.st_ctim.tv_sec < kMakingSeconds)
        return;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    struct stat now {};
    if (::fstatat(parent, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, st))
        return;
    int budget = kMaxNamesBelow;
    removeBelow(folder.get(), 0, budget);
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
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

OpenedFolder UseProcessTempFolder(const QString& reason, QString* why)
{
    {
        std::lock_guard lock(g_processMutex);
        g_cacheLeft = true;
    }
    return processFolder(true, reason, why);
}

void RemoveEndedProcessTempFolders()
{
    for (const QString& path : processFolderParents()) {
        const OpenedFolder parent = openProcessFolderParent(path, nullptr);
        if (!parent.isOpen())
            continue;
        int budget = kMaxSweptNames;
        const std::optional<std::vector<QByteArray>> names = namesIn(parent.fd.get(), budget, true);
        for (const QByteArray& name : names.value_or(std::vector<QByteArray>())) {
            bool making = false;
            if (processFolderName(name, &making))
                removeIfEnded(parent.fd.get(), name, making);
        }
    }
}

OpenedFolder GetTempPath(QString* why, TempFallback fallback)
{
    // Once the process keeps to a folder of its own, every call gives it, never the cache's folder
    // again: the skin went there, and what a failed write left in the cache's is a mix.
    bool ownOnly = false;
    QString reason;
    {
        std::lock_guard lock(g_processMutex);
        ownOnly = haveProcessFolder() || g_cacheLeft;
        reason = haveProcessFolder() ? g_process.reason : QStringLiteral("a write into the temporary folder failed");
    }
    if (!ownOnly) {
        // A cache folder passed over on the way is no failure when another one serves.
        reason.clear();
        OpenedFolder opened = openTempFolder(&reason);
        if (opened.isOpen())
            return opened;
    }
    QString processReason;
    OpenedFolder opened = processFolder(fallback == TempFallback::Make, reason, &processReason);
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
