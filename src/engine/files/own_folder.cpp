#include "own_folder.h"

#include "access_acl.h"
#include "fd.h"
#include "file_error.h"
#include "guarded_path.h"
#include "user_account.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>

namespace {

// The folder that holds the last name of an absolute path ("/" for "/x").
QByteArray parentOf(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

}  // namespace

bool WritableByUserAlone(const struct stat& st, uid_t uid, int fd)
{
    if (st.st_uid != uid || (st.st_mode & S_IWOTH))
        return false;
    // With an ACL these bits are its mask: no entry but the owner's may write past it.
    if (!(st.st_mode & S_IWGRP))
        return true;
    if (fd < 0)
        return GroupOfUserAlone(st.st_gid, uid);
    const std::optional<std::vector<AclEntry>> acl = AccessAclOf(fd, st);
    if (!acl)
        return false;  // who else may write it cannot be told
    mode_t mask = S_IRWXO;
    for (const AclEntry& e : *acl) {
        if (e.tag == ACL_MASK)
            mask = e.perms;
    }
    for (const AclEntry& e : *acl) {
        if (!(e.perms & mask & S_IWOTH))
            continue;
        if ((e.tag == ACL_USER && uid_t(e.id) != uid) || (e.tag == ACL_GROUP_OBJ && !GroupOfUserAlone(st.st_gid, uid))
            || (e.tag == ACL_GROUP && !GroupOfUserAlone(gid_t(e.id), uid)))
            return false;
    }
    return true;
}

FolderTrust JudgeFolder(const struct stat& st, uid_t uid, int fd)
{
    if (!S_ISDIR(st.st_mode))
        return FolderTrust::NotAFolder;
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

bool UserControlsPath(const QByteArray& path, uid_t uid, bool missingAllowed)
{
    if (!path.startsWith('/'))
        return false;
    // Opened, so that its ACL is read from the folder judged.
    const auto judged = [uid](const QByteArray& name) -> std::optional<bool> {
        const Fd fd(::open(name.constData(), O_PATH | O_CLOEXEC));
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
            return std::nullopt;
        return JudgeFolder(st, uid, fd.get()) == FolderTrust::Own;
    };
    if (const std::optional<bool> own = judged(path))
        return *own;
    if (errno != ENOENT || !missingAllowed || path.split('/').contains(".."))
        return false;
    QByteArray above = parentOf(path);
    std::optional<bool> own;
    while (!(own = judged(above))) {
        if (errno != ENOENT || above == "/")
            return false;
        above = parentOf(above);
    }
    return *own;
}
