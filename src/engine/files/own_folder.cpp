#include "own_folder.h"

#include "file_error.h"
#include "guarded_path.h"
#include "user_account.h"

#include <cerrno>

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

bool WritableByUserAlone(const struct stat& st, uid_t uid)
{
    if (st.st_uid != uid || (st.st_mode & S_IWOTH))
        return false;
    return !(st.st_mode & S_IWGRP) || GroupOfUserAlone(st.st_gid, uid);
}

FolderTrust JudgeFolder(const struct stat& st, uid_t uid)
{
    if (!S_ISDIR(st.st_mode))
        return FolderTrust::NotAFolder;
    if (st.st_uid != uid)
        return FolderTrust::AnotherOwner;
    // Whoever the group holds: the kernel's protected_regular=2 counts its members as others too.
    if (SharedStickyFolder(st))
        return FolderTrust::SharedSticky;
    return WritableByUserAlone(st, uid) ? FolderTrust::Own : FolderTrust::OthersMayWrite;
}

bool UserControlsFolder(const struct stat& st, uid_t uid, const QString& path, QString* why)
{
    switch (JudgeFolder(st, uid)) {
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
    struct stat st {};
    if (::stat(path.constData(), &st) == 0)
        return JudgeFolder(st, uid) == FolderTrust::Own;
    if (errno != ENOENT || !missingAllowed || path.split('/').contains(".."))
        return false;
    QByteArray above = parentOf(path);
    while (::stat(above.constData(), &st) != 0) {
        if (errno != ENOENT || above == "/")
            return false;
        above = parentOf(above);
    }
    return JudgeFolder(st, uid) == FolderTrust::Own;
}
