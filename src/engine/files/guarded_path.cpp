#include "guarded_path.h"

#include "ascii_case.h"
#include "file_error.h"
#include "user_account.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/xattr.h>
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

bool refuse(PathPlace* place, QString* why, const QString& what, int error)
{
    place->error = error;
    return Fail(why, what, error);
}

bool refuseLink(const ForeignLink& link, QString* why)
{
    return Fail(why, QStringLiteral("open ") + link.path, kForeignLink);
}

// The groups of an account: its primary group and those the group database lists it in. A uid
// with no account is in no group.
std::vector<gid_t> groupsOf(uid_t user)
{
    const std::optional<UserAccount> found = LookUpAccount(user);
    if (!found)
        return {};
    std::vector<gid_t> groups(32);
    for (int attempt = 0; attempt < 4; ++attempt) {  // the database may change between two calls
        int count = int(groups.size());
        if (::getgrouplist(found->name.constData(), found->gid, groups.data(), &count) >= 0) {
            groups.resize(size_t(count));
            return groups;
        }
        groups.resize(std::max(size_t(count), groups.size() * 2));
    }
    return {found->gid};
}

// Whether an access ACL decides who else may use the object. Unknown counts as yes: only the owner
// and other bits are trusted then.
bool hasAccessAcl(int fd)
{
    constexpr const char* kAccessAcl = "system.posix_acl_access";
    ssize_t size = ::fgetxattr(fd, kAccessAcl, nullptr, 0);
    if (size < 0 && errno == EBADF) {
        // An O_PATH descriptor: its attributes are read through its /proc entry.
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
        size = ::getxattr(proc.constData(), kAccessAcl, nullptr, 0);
    }
    return size >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

// The link owners' accounts, looked up once each.
class Accounts {
public:
    // Whether user may use the object open on fd (st its fstat) as want asks (S_IROTH, S_IXOTH).
    bool mayUse(uid_t user, int fd, const struct stat& st, mode_t want)
    {
        if (st.st_uid == user)
            return ((st.st_mode >> 6) & want) == want;
        if (!hasAccessAcl(fd) && inGroup(user, st.st_gid))
            return ((st.st_mode >> 3) & want) == want;
        return (st.st_mode & want) == want;
    }

private:
    bool inGroup(uid_t user, gid_t group)
    {
        auto it = m_groups.find(user);
        if (it == m_groups.end())
            it = m_groups.emplace(user, groupsOf(user)).first;
        return std::find(it->second.begin(), it->second.end(), group) != it->second.end();
    }

    std::map<uid_t, std::vector<gid_t>> m_groups;
};

// What the last object of a walk must allow: reading, and searching a folder.
mode_t wantedOf(const struct stat& st)
{
    return S_ISDIR(st.st_mode) ? (S_IROTH | S_IXOTH) : S_IROTH;
}

// Another user's link met on the way. Its target is resolved once the walk has used up the
// components the link put in front of the rest, that is when `rest` components are left again.
struct LinkOnTheWay {
    ForeignLink link;
    size_t rest;
};

// The walk from folder (standing at `at`, for naming a refused link) through the components of rest.
bool walkFrom(Fd folder, QByteArray at, std::deque<QByteArray> rest, const QString& path, PathPlace* place,
              QString* why, LastLink last, LinkRule rule)
{
    place->rule = rule;
    place->links.clear();
    const QString shown = QStringLiteral("open ") + path;
    int links = 0;
    QByteArray name;
    bool missing = false;
    std::vector<LinkOnTheWay> owners;
    Accounts accounts;
    const auto unresolved = [&](const LinkOnTheWay& owner) { return owner.link.leadsToName; };
    const auto refuseLinkOnTheWay = [&](const LinkOnTheWay& owner) {
        place->error = kForeignLink;
        return refuseLink(owner.link, why);
    };
    // The folder the walk now stands in, for every link on the way: under the read rule its owner
    // must be able to search it; under the write rule a link that resolves to it must be its owner's.
    const auto folderAllowed = [&](int folderFd) {
        if (owners.empty())
            return true;
        struct stat st {};
        if (::fstat(folderFd, &st) != 0)
            return refuse(place, why, shown, errno);
        for (auto it = owners.begin(); it != owners.end();) {
            const bool resolvedHere = it->link.leadsToName && it->rest == rest.size();
            if (rule == LinkRule::Read) {
                if (!accounts.mayUse(it->link.owner, folderFd, st, S_IXOTH))
                    return refuseLinkOnTheWay(*it);
                if (resolvedHere)
                    it->link.leadsToName = false;
                ++it;
                continue;
            }
            if (!resolvedHere) {
                ++it;
                continue;
            }
            if (st.st_uid != it->link.owner)
                return refuseLinkOnTheWay(*it);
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
            const auto dangling = std::find_if(owners.begin(), owners.end(), unresolved);
            if (errno == ENOENT && dangling != owners.end())
                return refuseLinkOnTheWay(*dangling);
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
                owners.push_back({{st.st_uid, linkPath, true}, rest.size()});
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
            // The target is looked up from the folder the walk stands in, and a link to "." or "/"
            // leads to it.
            if (!folderAllowed(folder.get()))
                return false;
            continue;
        }
        if (isLast)
            break;
        if (!S_ISDIR(st.st_mode))
            return refuse(place, why, shown, ENOTDIR);
        folder = std::move(step);
        at += '/' + name;
        if (!folderAllowed(folder.get()))
            return false;
    }
    // What is left is for the last name: nothing may be made through another user's link, and under
    // the write rule the links that lead there must agree on its owner.
    const auto dangling = std::find_if(owners.begin(), owners.end(), unresolved);
    if (missing && dangling != owners.end())
        return refuseLinkOnTheWay(*dangling);
    for (const LinkOnTheWay& owner : owners) {
        if (rule == LinkRule::Write && owner.link.owner != owners.front().link.owner)
            return refuseLinkOnTheWay(owner);
    }
    for (LinkOnTheWay& owner : owners)
        place->links.push_back(std::move(owner.link));
    place->folder = std::move(folder);
    place->name = name;
    place->error = 0;
    place->path = path;
    return true;
}

bool isOfType(int folderFd, const QByteArray& name, mode_t type, bool followLinks)
{
    struct stat st {};
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        if (!followLinks)
            return false;
        // Only a choice of name: the file is walked again, link rule and all, when it is opened.
        PathPlace place;
        Fd start(::openat(folderFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!start.valid()
            || !walkFrom(std::move(start), QByteArray("."), {name}, QFile::decodeName(name), &place, nullptr,
                         LastLink::Follow, LinkRule::Read))
            return false;
        const Fd target(::openat(place.folder.get(), place.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!target.valid() || ::fstat(target.get(), &st) != 0 || !LinksAllow(place, target.get(), &st))
            return false;
    }
    return (st.st_mode & S_IFMT) == type;
}

}  // namespace

bool SharedStickyFolder(const struct stat& folder)
{
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWGRP | S_IWOTH));
}

bool MayFollowLink(const struct stat& link)
{
    return link.st_uid == ::geteuid() || link.st_uid == 0;
}

bool LinksAllow(const PathPlace& place, int fd, const struct stat* st, QString* why)
{
    Accounts accounts;
    for (const ForeignLink& link : place.links) {
        const bool allowed = !st ? !link.leadsToName
                             : place.rule == LinkRule::Write ? st->st_uid == link.owner
                                                             : accounts.mayUse(link.owner, fd, *st, wantedOf(*st));
        if (!allowed)
            return refuseLink(link, why);
    }
    return true;
}

bool WalkToPlace(const QString& path, PathPlace* place, QString* why, LastLink last, LinkRule rule)
{
    place->links.clear();
    place->rule = rule;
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
    return walkFrom(std::move(folder), raw.startsWith('/') ? QByteArray() : QByteArray("."), std::move(rest), path,
                    place, why, last, rule);
}

OpenedFolder OpenFolder(const QString& path, QString* why, LinkRule rule)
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
    if (!WalkToPlace(path, &place, why, LastLink::Follow, rule))
        return opened;
    Fd fd(::openat(place.folder.get(), place.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        Fail(why, QStringLiteral("open folder ") + path, errno);
    else if (LinksAllow(place, fd.get(), &st, why))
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
    const std::vector<QByteArray> names = NamesIgnoringCase(folderFd, name, type, followLinks);
    return names.empty() ? std::nullopt : std::optional<QByteArray>(names.front());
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
    if (!WalkToPlace(path, &place, nullptr, LastLink::Follow, LinkRule::Read)) {
        if (place.error != kForeignLink)
            return false;
        // There, but not to be followed, so that its reader refuses it rather than passing it over;
        // unless the owner rule, which resolves the path alike, gets there and finds nothing.
        if (!WalkToPlace(path, &place, nullptr, LastLink::Follow, LinkRule::Write))
            return true;
    }
    return ::fstatat(place.folder.get(), place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}
