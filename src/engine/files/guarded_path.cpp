#include "guarded_path.h"

#include "access_acl.h"
#include "ascii_case.h"
#include "file_error.h"
#include "own_folder.h"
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

std::deque<QByteArray> PathComponents(const QByteArray& path)
{
    std::deque<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (!part.isEmpty() && part != ".")
            parts.push_back(part);
    }
    return parts;
}

Fd OpenWalkStart(bool absolute)
{
    return Fd(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::optional<QByteArray> ReadLinkAt(int linkFd)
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

namespace {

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

// The link owners' groups, looked up once each.
class Accounts {
public:
    bool inGroup(uid_t user, gid_t group)
    {
        auto it = m_groups.find(user);
        if (it == m_groups.end())
            it = m_groups.emplace(user, groupsOf(user)).first;
        return std::find(it->second.begin(), it->second.end(), group) != it->second.end();
    }

private:
    std::map<uid_t, std::vector<gid_t>> m_groups;
};

// One object as the link owners would use it: its ACL read once, each owner judged once per kind of
// use.
class ObjectAccess {
public:
    // pathFd: fd is known to be an O_PATH descriptor.
    ObjectAccess(int fd, const struct stat& st, bool pathFd = false) : m_fd(fd), m_st(st), m_pathFd(pathFd) {}

    // Whether user may use the object as want asks (S_IROTH, S_IXOTH), as the kernel judges it.
    bool allows(uid_t user, mode_t want, Accounts& accounts)
    {
        for (const Verdict& v : m_verdicts) {
            if (v.user == user && v.want == want)
                return v.allowed;
        }
        const bool allowed = judge(user, want, accounts);
        m_verdicts.push_back({user, want, allowed});
        return allowed;
    }

    // Whether everyone but the running user and root may: every entry that could be theirs grants it.
    bool allowsEveryone(mode_t want)
    {
        const auto grants = [want](mode_t perms) { return (perms & want) == want; };
        const auto someoneElse = [](uid_t user) { return user != ::geteuid() && user != 0; };
        if (someoneElse(m_st.st_uid) && !grants((m_st.st_mode >> 6) & S_IRWXO))
            return false;
        if (!readAcl())
            return false;
        const mode_t mask = AclMask(*m_acl);
        for (const AclEntry& e : *m_acl) {
            if (((e.tag == ACL_USER && someoneElse(uid_t(e.id))) || e.tag == ACL_GROUP_OBJ || e.tag == ACL_GROUP)
                && !grants(e.perms & mask))
                return false;
            if (e.tag == ACL_OTHER && !grants(e.perms))
                return false;
        }
        return true;
    }

private:
    struct Verdict {
        uid_t user;
        mode_t want;
        bool allowed;
    };

    // false when the ACL cannot be read.
    bool readAcl()
    {
        if (!m_aclRead) {
            m_acl = m_fd >= 0 ? AccessAclOf(m_fd, m_st, m_pathFd) : std::nullopt;
            m_aclRead = true;
        }
        return m_acl.has_value();
    }

    bool judge(uid_t user, mode_t want, Accounts& accounts)
    {
        const auto grants = [want](mode_t perms) { return (perms & want) == want; };
        // The owner entry is the owner bits; the ACL is read only for someone else.
        if (m_st.st_uid == user)
            return grants((m_st.st_mode >> 6) & S_IRWXO);
        if (!readAcl())
            return false;  // a named entry could refuse them
        const mode_t mask = AclMask(*m_acl);
        for (const AclEntry& e : *m_acl) {
            if (e.tag == ACL_USER && uid_t(e.id) == user)
                return grants(e.perms & mask);
        }
        bool matched = false;
        for (const AclEntry& e : *m_acl) {
            if ((e.tag == ACL_GROUP_OBJ && accounts.inGroup(user, m_st.st_gid))
                || (e.tag == ACL_GROUP && accounts.inGroup(user, gid_t(e.id)))) {
                if (grants(e.perms & mask))
                    return true;
                matched = true;
            }
        }
        if (matched)
            return false;
        for (const AclEntry& e : *m_acl) {
            if (e.tag == ACL_OTHER)
                return grants(e.perms);
        }
        return false;
    }

    int m_fd;
    struct stat m_st;
    bool m_pathFd;
    bool m_aclRead = false;
    std::optional<std::vector<AclEntry>> m_acl;
    std::vector<Verdict> m_verdicts;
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

// The walk from folder (standing at `at`, for naming a refused link) through the components of rest,
// spending budget on each component and link.
bool walkFrom(Fd folder, QByteArray at, std::deque<QByteArray> rest, const QString& path, PathPlace* place,
              QString* why, LastLink last, LinkRule rule, WalkBudget& budget)
{
    place->rule = rule;
    place->links.clear();
    const QString shown = QStringLiteral("open ") + path;
    QByteArray name;
    bool missing = false;
    // Other users' links met, in order; those not resolved yet, as a stack (a link met later resolves
    // no later than those before it, so the next to resolve is on top); and their owners, each once,
    // with their first link for messages.
    std::vector<LinkOnTheWay> links;
    std::vector<size_t> unresolved;
    std::vector<std::pair<uid_t, size_t>> owners;
    Accounts accounts;
    // The folder the walk stands in, judged as it is first needed, once for each owner.
    std::optional<struct stat> folderStat;
    std::optional<ObjectAccess> folderAccess;
    const auto standIn = [&](Fd next, const struct stat* st) {
        folder = std::move(next);
        folderStat.reset();
        folderAccess.reset();
        if (st)
            folderStat = *st;
    };
    const auto refuseLinkOnTheWay = [&](const LinkOnTheWay& owner) {
        place->error = kForeignLink;
        return refuseLink(owner.link, why);
    };
    // The folder the walk now stands in, for the links on the way: under the write rule a link that
    // resolves to it must be its owner's; under the read rule each owner must be able to search it.
    const auto folderAllowed = [&]() {
        if (links.empty())
            return true;
        if (!folderStat) {
            struct stat st {};
            if (::fstat(folder.get(), &st) != 0)
                return refuse(place, why, shown, errno);
            folderStat = st;
        }
        size_t resolving = unresolved.size();
        while (resolving > 0 && links[unresolved[resolving - 1]].rest == rest.size())
            --resolving;
        for (size_t i = resolving; i < unresolved.size(); ++i) {
            LinkOnTheWay& resolved = links[unresolved[i]];
            if (rule == LinkRule::Write && folderStat->st_uid != resolved.link.owner)
                return refuseLinkOnTheWay(resolved);
            resolved.link.leadsToName = false;
        }
        unresolved.resize(resolving);
        if (rule == LinkRule::Read) {
            if (!folderAccess)
                folderAccess.emplace(folder.get(), *folderStat, true);
            for (const auto& [owner, first] : owners) {
                if (!folderAccess->allows(owner, S_IXOTH, accounts))
                    return refuseLinkOnTheWay(links[first]);
            }
        }
        return true;
    };
    while (!rest.empty()) {
        if (!budget.spendName())
            return refuse(place, why, shown, budget.error());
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
            if (errno == ENOENT && !unresolved.empty())
                return refuseLinkOnTheWay(links[unresolved.front()]);
            return refuse(place, why, shown, errno);
        }
        if (S_ISLNK(st.st_mode) && !(isLast && last == LastLink::Keep)) {
            const QString linkPath = QFile::decodeName(at + '/' + name);
            if (!budget.spendLink())
                return refuse(place, why, shown, budget.error());
            const std::optional<QByteArray> target = ReadLinkAt(step.get());
            const int error = target ? ENOENT : errno;
            if (!target || target->isEmpty())
                return refuse(place, why, QStringLiteral("open ") + linkPath, error);
            if (!MayFollowLink(st)) {
                unresolved.push_back(links.size());
                const auto known = std::find_if(owners.begin(), owners.end(),
                                                [&](const auto& owner) { return owner.first == st.st_uid; });
                if (known == owners.end())
                    owners.emplace_back(st.st_uid, links.size());
                links.push_back({{st.st_uid, linkPath, true}, rest.size()});
            }
            std::deque<QByteArray> parts = PathComponents(*target);
            rest.insert(rest.begin(), parts.begin(), parts.end());
            if (target->startsWith('/')) {
                Fd root = OpenWalkStart(true);
                if (!root.valid())
                    return refuse(place, why, shown, errno);
                standIn(std::move(root), nullptr);
                at.clear();
            }
            if (rest.empty())
                return refuse(place, why, shown, EISDIR);  // a link to "/"
            // The target is looked up from the folder the walk stands in, and a link to "." or "/"
            // leads to it.
            if (!folderAllowed())
                return false;
            continue;
        }
        if (isLast)
            break;
        if (!S_ISDIR(st.st_mode))
            return refuse(place, why, shown, ENOTDIR);
        standIn(std::move(step), &st);
        at += '/' + name;
        if (!folderAllowed())
            return false;
    }
    // What is left is for the last name: nothing may be made through another user's link, and under
    // the write rule the links that lead there must agree on its owner.
    if (missing && !unresolved.empty())
        return refuseLinkOnTheWay(links[unresolved.front()]);
    for (const size_t i : unresolved) {
        if (rule == LinkRule::Write && links[i].link.owner != links[unresolved.front()].link.owner)
            return refuseLinkOnTheWay(links[i]);
    }
    // Under the write rule a link that resolved on the way has been judged; under the read rule
    // every one judges what is opened at the place too.
    for (LinkOnTheWay& link : links) {
        if (rule == LinkRule::Read || link.link.leadsToName)
            place->links.push_back(std::move(link.link));
    }
    place->folder = std::move(folder);
    place->name = name;
    place->error = 0;
    place->path = path;
    return true;
}

// Whether the entry name of the folder is of type, walking a link under the read rule on budget
// (whose error() tells a refusal from a no). The entry itself is counted by whoever looked at it.
bool isOfType(int folderFd, const QByteArray& name, mode_t type, bool followLinks, WalkBudget& budget)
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
                         LastLink::Follow, LinkRule::Read, budget))
            return false;
        const Fd target(::openat(place.folder.get(), place.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!target.valid() || ::fstat(target.get(), &st) != 0 || !LinksAllow(place, target.get(), &st))
            return false;
    }
    return (st.st_mode & S_IFMT) == type;
}

// A file of several links named in place's folder, judged as a link of whoever besides the running
// user and root could have given it that name there: the folder's owner and whoever may write it.
// Each of them must be able to use the file as want asks, by the kernel's rule.
bool hardLinkAllowed(const PathPlace& place, ObjectAccess& file, mode_t want, Accounts& accounts)
{
    struct stat folder {};
    if (::fstat(place.folder.get(), &folder) != 0)
        return false;
    const OtherWriters writers = OtherWritersOf(folder, ::geteuid(), place.folder.get());
    if (writers.none())
        return true;
    std::vector<uid_t> users = writers.users;
    bool everyone = writers.everyone;
    for (const gid_t group : writers.groups) {
        const std::optional<std::vector<uid_t>> members = GroupMemberIds(group);
        if (!members)
            everyone = true;  // who it holds cannot be told
        else
            users.insert(users.end(), members->begin(), members->end());
    }
    if (everyone)
        return file.allowsEveryone(want);
    return std::all_of(users.begin(), users.end(), [&](uid_t user) {
        return user == ::geteuid() || user == 0 || file.allows(user, want, accounts);
    });
}

// A lookup's refusal for running out of budget, naming what it looked for.
bool refuseLookup(const QByteArray& name, const WalkBudget& budget, QString* why)
{
    return Fail(why, QStringLiteral("look for ") + QFile::decodeName(name) + QStringLiteral(" in any letter case"),
                budget.error());
}

// Counted when each budget ends.
thread_local WalkTally t_tally;

}  // namespace

WalkBudget::~WalkBudget()
{
    ++t_tally.lookups;
    t_tally.links += m_links;
    t_tally.names += m_names;
    t_tally.mostLinks = std::max(t_tally.mostLinks, int(m_links));
    t_tally.mostNames = std::max(t_tally.mostNames, m_names);
}

bool WalkBudget::spend(int64_t& spent, int64_t most, int error)
{
    if (m_error == 0 && spent >= most)
        m_error = error;
    if (m_error != 0)
        return false;
    ++spent;
    return true;
}

WalkTally WalkTallySoFar()
{
    return t_tally;
}

void ResetWalkTally()
{
    t_tally = WalkTally();
}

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
    std::optional<ObjectAccess> access;
    if (st)
        access.emplace(fd, *st);
    for (const ForeignLink& link : place.links) {
        const bool allowed = !st ? !link.leadsToName
                             : place.rule == LinkRule::Write ? st->st_uid == link.owner
                                                             : access->allows(link.owner, wantedOf(*st), accounts);
        if (!allowed)
            return refuseLink(link, why);
    }
    if (st && S_ISREG(st->st_mode) && st->st_nlink > 1
        && !hardLinkAllowed(place, *access, place.rule == LinkRule::Write ? S_IROTH | S_IWOTH : S_IROTH, accounts))
        return Fail(why, QStringLiteral("open ") + place.path, kLinked);
    return true;
}

bool WalkToPlace(const QString& path, PathPlace* place, QString* why, LastLink last, LinkRule rule, WalkBudget* budget)
{
    place->links.clear();
    place->rule = rule;
    const QByteArray raw = QFile::encodeName(path);
    const QString shown = QStringLiteral("open ") + path;
    if (raw.isEmpty() || raw.contains('\0'))
        return refuse(place, why, shown, ENOENT);
    Fd folder = OpenWalkStart(raw.startsWith('/'));
    if (!folder.valid())
        return refuse(place, why, shown, errno);
    std::deque<QByteArray> rest = PathComponents(raw);
    if (rest.empty())
        return refuse(place, why, shown, EISDIR);
    WalkBudget fresh;
    return walkFrom(std::move(folder), raw.startsWith('/') ? QByteArray() : QByteArray("."), std::move(rest), path,
                    place, why, last, rule, budget ? *budget : fresh);
}

OpenedFolder OpenFolder(const QString& path, QString* why, LinkRule rule, WalkBudget* budget)
{
    OpenedFolder opened;
    opened.path = path;
    const QByteArray raw = QFile::encodeName(path);
    if (!raw.isEmpty() && PathComponents(raw).empty()) {
        // "/" or ".": nothing to walk.
        opened.fd = Fd(::open(raw.startsWith('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!opened.fd.valid())
            Fail(why, QStringLiteral("open folder ") + path, errno);
        return opened;
    }
    PathPlace place;
    if (!WalkToPlace(path, &place, why, LastLink::Follow, rule, budget))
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

std::optional<QByteArray> FindIgnoringCase(int folderFd, const QByteArray& name, mode_t type, bool followLinks,
                                           WalkBudget* budget, QString* why)
{
    WalkBudget fresh;
    WalkBudget& spent = budget ? *budget : fresh;
    if (!spent.spendName()) {
        refuseLookup(name, spent, why);
        return std::nullopt;
    }
    if (isOfType(folderFd, name, type, followLinks, spent))
        return name;
    if (spent.error() != 0) {
        refuseLookup(name, spent, why);
        return std::nullopt;
    }
    const std::vector<QByteArray> names = NamesIgnoringCase(folderFd, name, type, followLinks, &spent, why);
    return names.empty() ? std::nullopt : std::optional<QByteArray>(names.front());
}

std::vector<QByteArray> NamesIgnoringCase(int folderFd, const QByteArray& name, mode_t type, bool followLinks,
                                          WalkBudget* budget, QString* why)
{
    WalkBudget fresh;
    WalkBudget& spent = budget ? *budget : fresh;
    std::vector<QByteArray> names;
    Fd listFd = ReopenFolder(folderFd);
    if (!listFd.valid())
        return names;
    DIR* dir = ::fdopendir(listFd.get());
    if (!dir)
        return names;
    listFd.release();  // the listing owns it now
    while (const dirent* entry = ::readdir(dir)) {
        if (!spent.spendName())
            break;
        const QByteArray candidate(entry->d_name);
        if (SameIgnoringAsciiCase(QByteArrayView(candidate), QByteArrayView(name))
            && isOfType(folderFd, candidate, type, followLinks, spent))
            names.push_back(candidate);
        if (spent.error() != 0)
            break;
    }
    ::closedir(dir);
    if (spent.error() != 0) {
        refuseLookup(name, spent, why);
        return {};
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool PathFileExists(const QString& path, WalkBudget* budget)
{
    WalkBudget fresh;
    WalkBudget& spent = budget ? *budget : fresh;
    PathPlace place;
    struct stat st {};
    if (!WalkToPlace(path, &place, nullptr, LastLink::Follow, LinkRule::Read, &spent)) {
        if (spent.error() != 0)
            return true;
        if (place.error != kForeignLink)
            return false;
        // There, but not to be followed, so that its reader refuses it rather than passing it over;
        // unless the owner rule, which resolves the path alike, gets there and finds nothing.
        if (!WalkToPlace(path, &place, nullptr, LastLink::Follow, LinkRule::Write, &spent))
            return true;
    }
    return ::fstatat(place.folder.get(), place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}
