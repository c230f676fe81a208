/*
 * Decides whether a folder, or every step of a path, is under the user's sole control.
 * OtherWritersOf lists the users, groups or everyone that the mode bits and the access ACL let
 * write. JudgeFolder sorts a folder by its type, its owner and those writers. UserControlsPath
 * walks a path one component at a time with O_PATH, follows links by hand, checks each folder it
 * passes through and judges the folder it ends in. Root is never counted as another writer.
 */
#include "own_folder.h"

#include "access_acl.h"
#include "fd.h"
#include "file_error.h"
#include "guarded_path.h"
#include "user_account.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>

#include <fcntl.h>

bool WritableByUserAlone(const struct stat& st, uid_t uid, int fd)
{
    return st.st_uid == uid && OtherWritersOf(st, uid, fd).none();
}

OtherWriters OtherWritersOf(const struct stat& st, uid_t uid, int fd)
{
    OtherWriters writers;
    // Root is left out because it writes regardless of permissions; counting it would leave no
    // folder as the user's own.
    const auto someoneElse = [uid](uid_t user) { return user != uid && user != 0; };
    // The owner may give itself write access whatever the mode says.
    if (someoneElse(st.st_uid))
        writers.users.push_back(st.st_uid);
    if (st.st_mode & S_IWOTH)
        writers.everyone = true;
    // With an ACL these bits are its mask: no entry but the owner's may write past it.
    if (!(st.st_mode & S_IWGRP))
        return writers;
    // A group whose only member is the user adds no writer.
    const auto group = [&](gid_t gid) {
        if (!GroupOfUserAlone(gid, uid))
            writers.groups.push_back(gid);
    };
    // Without a descriptor the ACL cannot be read, so the owning group stands for every
    // group-class writer.
    if (fd < 0) {
        group(st.st_gid);
        return writers;
    }
    const std::optional<std::vector<AclEntry>> acl = AccessAclOf(fd, st);
    if (!acl) {
        writers.everyone = true;  // who else may write it cannot be told
        return writers;
    }
    const mode_t mask = AclMask(*acl);
    // Each entry's perms are limited by the mask, and S_IWOTH picks out the write bit from the low
    // three rwx bits. The owner and other entries are skipped, since st_uid and S_IWOTH already
    // counted them.
    for (const AclEntry& e : *acl) {
        if (!(e.perms & mask & S_IWOTH))
            continue;
        if (e.tag == ACL_USER && someoneElse(uid_t(e.id)))
            writers.users.push_back(uid_t(e.id));
        else if (e.tag == ACL_GROUP_OBJ)
            group(st.st_gid);
        else if (e.tag == ACL_GROUP)
            group(gid_t(e.id));
    }
    return writers;
}

FolderTrust JudgeFolder(const struct stat& st, uid_t uid, int fd)
{
    if (!S_ISDIR(st.st_mode))
        return FolderTrust::NotAFolder;
    // The owner is checked before stickiness, so a folder of another owner is reported as that
    // even when it is sticky.
    if (st.st_uid != uid)
        return FolderTrust::AnotherOwner;
    // Whoever the group holds: the kernel's protected_regular=2 counts its members as others too.
    if (SharedStickyFolder(st))
        return FolderTrust::SharedSticky;
    return WritableByUserAlone(st, uid, fd) ? FolderTrust::Own : FolderTrust::OthersMayWrite;
}

bool UserControlsFolder(const struct stat& st, uid_t uid, const QString& path, QString* why, int fd)
{
    switch (JudgeFolder(st, uid, fd)) {
    case FolderTrust::Own:
        return true;
    case FolderTrust::NotAFolder:
        return FailWith(why, path + QStringLiteral(" is not a folder"));
    case FolderTrust::AnotherOwner:
        return FailWith(why, path + QStringLiteral(" belongs to another user"));
    case FolderTrust::SharedSticky:
        return FailWith(why, path + QStringLiteral(" is a sticky folder that other users may write"));
    case FolderTrust::OthersMayWrite:
        break;
    }
    return FailWith(why, QStringLiteral("other users may write ") + path);
}

bool HoldsUsersTemporaryFolders(const struct stat& st, uid_t uid, int fd)
{
    // A shared sticky folder is accepted when the user or root owns it; any other folder must be
    // the user's own.
    return (S_ISDIR(st.st_mode) && SharedStickyFolder(st) && (st.st_uid == uid || st.st_uid == 0))
           || JudgeFolder(st, uid, fd) == FolderTrust::Own;
}

bool UserControlsPath(const QByteArray& path, uid_t uid, PathEnd end)
{
    // Only an absolute path with no NUL inside is walked; anything else counts as not controlled.
    if (!path.startsWith('/') || path.contains('\0'))
        return false;
    const auto ownOrRoot = [uid](const struct stat& st) { return st.st_uid == uid || st.st_uid == 0; };
    // The budget limits how many names and links are walked, so a link loop ends in false.
    WalkBudget budget;
    std::deque<QByteArray> rest = PathComponents(path);
    Fd folder = OpenWalkStart(true);
    struct stat folderStat {};
    if (!folder.valid() || ::fstat(folder.get(), &folderStat) != 0)
        return false;
    while (!rest.empty()) {
        if (!budget.spendName())
            return false;
        const QByteArray name = rest.front();
        rest.pop_front();
        // O_PATH with O_NOFOLLOW opens the entry itself, a link included, without following it or
        // opening a device.
        Fd step(::openat(folder.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!step.valid() || ::fstat(step.get(), &st) != 0) {
            // Nothing there: it would be made in the folder the walk stands in.
            if (errno != ENOENT || end != PathEnd::OwnFolderOrMissing || name == ".."
                || std::find(rest.begin(), rest.end(), QByteArray("..")) != rest.end())
                return false;
            return JudgeFolder(folderStat, uid, folder.get()) == FolderTrust::Own;
        }
        // Where others may add names, the one taken must be of the user's or root's making; where
        // they may also replace them (not sticky, or their own folder), nothing is.
        if (!OtherWritersOf(folderStat, uid, folder.get()).none()
            && (!ownOrRoot(folderStat) || !(folderStat.st_mode & S_ISVTX) || !ownOrRoot(st)))
            return false;
        if (S_ISLNK(st.st_mode)) {
            // A link must belong to the user or root, because its owner decides where it points.
            if (!ownOrRoot(st) || !budget.spendLink())
                return false;
            const std::optional<QByteArray> target = ReadLinkAt(step.get());
            if (!target || target->isEmpty())
                return false;
            const std::deque<QByteArray> parts = PathComponents(*target);
            // The target's parts are walked before the rest: /a/l/b, with l pointing to x/y, goes
            // on as x, y, b from /a.
            rest.insert(rest.begin(), parts.begin(), parts.end());
            // An absolute target restarts from the walk's start; a relative one goes on in the
            // folder that holds the link.
            if (target->startsWith('/')) {
                folder = OpenWalkStart(true);
                if (!folder.valid() || ::fstat(folder.get(), &folderStat) != 0)
                    return false;
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return false;
        // The step's O_PATH descriptor becomes the folder that the next name is opened in.
        folder = std::move(step);
        folderStat = st;
    }
    // The last folder reached is judged; TemporaryFolders also accepts a shared sticky folder that
    // the user or root owns.
    if (end == PathEnd::TemporaryFolders)
        return HoldsUsersTemporaryFolders(folderStat, uid, folder.get());
    return JudgeFolder(folderStat, uid, folder.get()) == FolderTrust::Own;
}
