#include "guarded_path.h"

#include "ascii_case.h"
#include "file_error.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <deque>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own walk

std::deque<QByteArray> componentsOf(const QByteArray& path)
{
    std::deque<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (!part.isEmpty() && part != ".")
            parts.push_back(part);
    }
    return parts;
}

Fd openRoot(bool absolute)
{
    return Fd(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::optional<QByteArray> readLink(int folderFd, const QByteArray& name)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlinkat(folderFd, name.constData(), target.data(), size_t(target.size()));
    if (n < 0)
        return std::nullopt;
    if (n >= target.size()) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    target.truncate(n);
    return target;
}

bool isOfType(int folderFd, const QByteArray& name, mode_t type, bool followLinks)
{
    struct stat st {};
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        // Only a choice of name: the file is walked again, link rule and all, when it is opened.
        if (!followLinks || !MayFollowLink(st) || ::fstatat(folderFd, name.constData(), &st, 0) != 0)
            return false;
    }
    return (st.st_mode & S_IFMT) == type;
}

bool refuse(PathPlace* place, QString* why, const QString& what, int error)
{
    place->error = error;
    return Fail(why, what, error);
}

}  // namespace

bool MayFollowLink(const struct stat& link)
{
    return link.st_uid == ::geteuid() || link.st_uid == 0;
}

bool WalkToPlace(const QString& path, PathPlace* place, QString* why, LastLink last)
{
    const QByteArray raw = QFile::encodeName(path);
    const QString shown = QStringLiteral("open ") + path;
    if (raw.isEmpty() || raw.contains('\0'))
        return refuse(place, why, shown, ENOENT);
    Fd folder = openRoot(raw.startsWith('/'));
    if (!folder.valid())
        return refuse(place, why, shown, errno);
    std::deque<QByteArray> rest = componentsOf(raw);
    if (rest.empty())
        return refuse(place, why, shown, EISDIR);
    // Where the walk stands, for naming a refused link.
    QByteArray at = raw.startsWith('/') ? QByteArray() : QByteArray(".");
    int links = 0;
    QByteArray name;
    while (!rest.empty()) {
        name = rest.front();
        rest.pop_front();
        const bool isLast = rest.empty();
        struct stat st {};
        if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (isLast && errno == ENOENT)
                break;
            return refuse(place, why, shown, errno);
        }
        if (S_ISLNK(st.st_mode) && !(isLast && last == LastLink::Keep)) {
            const QString linkPath = QFile::decodeName(at + '/' + name);
            if (!MayFollowLink(st))
                return refuse(place, why, QStringLiteral("open ") + linkPath, kForeignLink);
            if (++links > kMaxLinks)
                return refuse(place, why, shown, ELOOP);
            const std::optional<QByteArray> target = readLink(folder.get(), name);
            const int error = target ? ENOENT : errno;
            if (!target || target->isEmpty())
                return refuse(place, why, QStringLiteral("open ") + linkPath, error);
            std::deque<QByteArray> parts = componentsOf(*target);
            rest.insert(rest.begin(), parts.begin(), parts.end());
            if (target->startsWith('/')) {
                folder = openRoot(true);
                at.clear();
                if (!folder.valid())
                    return refuse(place, why, shown, errno);
            }
            if (rest.empty())
                return refuse(place, why, shown, EISDIR);  // a link to "/"
            continue;
        }
        if (isLast)
            break;
        if (!S_ISDIR(st.st_mode))
            return refuse(place, why, shown, ENOTDIR);
        // O_DIRECTORY: should a link have taken the folder's place since, this fails.
        Fd next(::openat(folder.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return refuse(place, why, shown, errno);
        folder = std::move(next);
        at += '/' + name;
    }
    place->folder = std::move(folder);
    place->name = name;
    place->error = 0;
    place->path = path;
    return true;
}

OpenedFolder OpenFolder(const QString& path, QString* why)
{
    OpenedFolder opened;
    opened.path = path;
    const QByteArray raw = QFile::encodeName(path);
    if (!raw.isEmpty() && componentsOf(raw).empty()) {
        // "/" or ".": nothing to walk.
        opened.fd = Fd(::open(raw.startsWith('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!opened.fd.valid())
            Fail(why, QStringLiteral("open folder ") + path, errno);
        return opened;
    }
    PathPlace place;
    if (!WalkToPlace(path, &place, why))
        return opened;
    opened.fd = Fd(::openat(place.folder.get(), place.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.fd.valid())
        Fail(why, QStringLiteral("open folder ") + path, errno);
    return opened;
}

Fd ReopenFolder(int pathFd)
{
    return Fd(::openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<QByteArray> FindIgnoringCase(int folderFd, const QByteArray& name, mode_t type, bool followLinks)
{
    if (isOfType(folderFd, name, type, followLinks))
        return name;
    Fd listFd = ReopenFolder(folderFd);
    if (!listFd.valid())
        return std::nullopt;
    DIR* dir = ::fdopendir(listFd.get());
    if (!dir)
        return std::nullopt;
    listFd.release();  // the listing owns it now
    std::optional<QByteArray> best;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray candidate(entry->d_name);
        if (SameIgnoringAsciiCase(QByteArrayView(candidate), QByteArrayView(name)) && (!best || candidate < *best)
            && isOfType(folderFd, candidate, type, followLinks))
            best = candidate;
    }
    ::closedir(dir);
    return best;
}

bool PathFileExists(const QString& path)
{
    PathPlace place;
    struct stat st {};
    if (!WalkToPlace(path, &place))
        return place.error == kForeignLink;  // there, but not to be followed: its reader refuses it
    return ::fstatat(place.folder.get(), place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}
