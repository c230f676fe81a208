#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// A folder that a user controls: no one else can add, remove or swap a name in it, so what the
// user finds there is what the user's own programs put there. The one rule for the home folders
// kept under `sudo -E`, the cache home, the temporary folder and everything below it.
//
// - It is a folder, owned by the user.
// - No one else may write it: not the world, and not its group unless the group holds the user
//   alone (GroupOfUserAlone, user_account.h: a user-private group, as with umask 002).
// - It is no sticky folder that others may write by group or world (SharedStickyFolder, as /tmp):
//   others may add names there.
// - A folder that does not exist yet is the user's only when the nearest existing folder above it
//   is (UserControlsPath), as that is where it would be made.

enum class FolderTrust { Own, NotAFolder, AnotherOwner, SharedSticky, OthersMayWrite };

// An access ACL (access_acl.h) counts as the kernel counts it: with one, the group bits of the mode
// are its mask, and a named user, a named group or the owning group that may write under that mask
// is someone else unless it is the user, or a group of the user alone. fd is the object's
// descriptor (any kind), that its ACL is read from; without one (-1) the mode bits alone decide.

// true when st (of any kind of file) is owned by uid and no one else may write it, by the rule above.
bool WritableByUserAlone(const struct stat& st, uid_t uid, int fd = -1);

// The judgement of a folder by its status (fstat on the descriptor that is used, where there is one).
FolderTrust JudgeFolder(const struct stat& st, uid_t uid, int fd = -1);

// The same as a yes or no, *why naming path and the reason when no.
bool UserControlsFolder(const struct stat& st, uid_t uid, const QString& path, QString* why = nullptr, int fd = -1);

// By name, links followed, for the environment that is judged before anything else runs: the folder
// that an absolute path names; with missingAllowed, when nothing is there, the nearest existing
// folder above it. A relative path, or a missing one that holds a ".." step (walked up by name, it
// would stand for another folder than the one it makes), is no one's.
bool UserControlsPath(const QByteArray& path, uid_t uid, bool missingAllowed);
