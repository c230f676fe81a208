#include "guarded_path.h"

#include "ascii_case.h"
#include "file_error.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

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

// The target of the link that linkFd (O_PATH, not followed) is, so that its owner and its target
// are read from the same link.
std::optional<QByteArray> readLink(int linkFd)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlinkat(linkFd, "", target.data(), size_t(target.size()));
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
        struct stat target {};
        if (!followLinks || ::fstatat(folderFd, name.constData(), &target, 0) != 0
            || (!MayFollowLink(st) && target.st_uid != st.st_uid))
            return false;
        st = target;
    }
    return (st.st_mode & S_IFMT) == type;
}

bool refuse(PathPlace* place, QString* why, const QString& what, int error)
{
    place->error = error;
    return Fail(why, what, error);
}

// Another user's link met on the way: what its target resolves to must be that user's. It is
// resolved once the walk has used up the components the link put in front of the rest, that is when
// `rest` components are left again.
struct LinkOwner {
    uid_t owner;
    size_t rest;
    QString link;
};

}  // namespace

bool MayFollowLink(const struct stat& link)
{
    return link.st_uid == ::geteuid() || link.st_uid == 0;
}

bool OwnedAsItsLinkNeeds(const PathPlace& place, const struct stat* st, QString* why)
{
    if (!place.owner || (st && st->st_uid == *place.owner))
        return true;
    return Fail(why, QStringLiteral("open ") + place.ownerLink, kForeignLink);
}

bool WalkToPlace(const QString& path, PathPlace* place, QString* why, LastLink last)
{
    place->owner.reset();
    place->ownerLink.clear();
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
    bool missing = false;
    std::vector<LinkOwner> owners;
    const auto refuseLink = [&](const LinkOwner& owner) {
        return refuse(place, why, QStringLiteral("open ") + owner.link, kForeignLink);
    };
    // The folder the walk now stands in, checked for every link that resolves to it.
    const auto ownersAgree = [&](int folderFd) {
        struct stat st {};
        for (auto it = owners.begin(); it != owners.end();) {
            if (it->rest != rest.size()) {
                ++it;
                continue;
            }
            if (::fstat(folderFd, &st) != 0)
                return refuse(place, why, shown, errno);
            if (st.st_uid != it->owner)
                return refuseLink(*it);
            it = owners.erase(it);
        }
        return true;
    };
    while (!rest.empty()) {
        name = rest.front();
        rest.pop_front();
        const bool isLast = rest.empty();
        // Each step is opened once, and what it is and where it leads are read from that descriptor.
        Fd step(::openat(folder.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!step.valid() || ::fstat(step.get(), &st) != 0) {
            if (isLast && errno == ENOENT) {
                missing = true;
                break;
            }
            // Another user's link that leads nowhere is refused as such.
            if (errno == ENOENT && !owners.empty())
                return refuseLink(owners.front());
            return refuse(place, why, shown, errno);
        }
        if (S_ISLNK(st.st_mode) && !(isLast && last == LastLink::Keep)) {
            const QString linkPath = QFile::decodeName(at + '/' + name);
            if (++links > kMaxLinks)
                return refuse(place, why, shown, ELOOP);
            const std::optional<QByteArray> target = readLink(step.get());
            const int error = target ? ENOENT : errno;
            if (!target || target->isEmpty())
                return refuse(place, why, QStringLiteral("open ") + linkPath, error);
            if (!MayFollowLink(st))
                owners.push_back({st.st_uid, rest.size(), linkPath});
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
            // A link to "." or "/" leads to the folder the walk stands in.
            if (!ownersAgree(folder.get()))
                return false;
            continue;
        }
        if (isLast)
            break;
        if (!S_ISDIR(st.st_mode))
            return refuse(place, why, shown, ENOTDIR);
        folder = std::move(step);
        at += '/' + name;
        if (!ownersAgree(folder.get()))
            return false;
    }
    // What is left is for the last name: nothing may be made through another user's link, and the
    // links that lead there must agree on its owner.
    if (!owners.empty()) {
        if (missing)
            return refuseLink(owners.front());
        for (const LinkOwner& owner : owners) {
            if (owner.owner != owners.front().owner)
                return refuseLink(owner);
        }
        place->owner = owners.front().owner;
        place->ownerLink = owners.front().link;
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
    Fd fd(::openat(place.folder.get(), place.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        Fail(why, QStringLiteral("open folder ") + path, errno);
    else if (OwnedAsItsLinkNeeds(place, &st, why))
        opened.fd = std::move(fd);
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

std::vector<QByteArray> NamesIgnoringCase(int folderFd, const QByteArray& name, mode_t type, bool followLinks)
{
    std::vector<QByteArray> names;
    Fd listFd = ReopenFolder(folderFd);
    if (!listFd.valid())
        return names;
    DIR* dir = ::fdopendir(listFd.get());
    if (!dir)
        return names;
    listFd.release();  // the listing owns it now
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray candidate(entry->d_name);
        if (SameIgnoringAsciiCase(QByteArrayView(candidate), QByteArrayView(name))
            && isOfType(folderFd, candidate, type, followLinks))
            names.push_back(candidate);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool PathFileExists(const QString& path)
{
    PathPlace place;
    struct stat st {};
    if (!WalkToPlace(path, &place))
        return place.error == kForeignLink;  // there, but not to be followed: its reader refuses it
    return ::fstatat(place.folder.get(), place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}
