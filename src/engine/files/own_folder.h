#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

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
// - A path that is handed on by name is the user's only when every step of it is (UserControlsPath).

enum class FolderTrust { Own, NotAFolder, AnotherOwner, SharedSticky, OthersMayWrite };

// An access ACL (access_acl.h) counts as the kernel counts it: with one, the group bits of the mode
// are its mask, and a named user, a named group or the owning group that may write under that mask
// is someone else unless it is the user, or a group of the user alone. fd is the object's
// descriptor (any kind), that its ACL is read from; without one (-1) the mode bits alone decide.

// Who besides uid and root may write an object (st, of any kind of file): its owner, named users and
// groups that hold others than uid (GroupOfUserAlone), or everyone.
struct OtherWriters {
    bool everyone = false;      // the world may, or who may cannot be told (an ACL that cannot be read)
    std::vector<uid_t> users;   // the owner and named users, when not uid or root
    std::vector<gid_t> groups;  // the owning and named groups
    bool none() const { return !everyone && users.empty() && groups.empty(); }
};
OtherWriters OtherWritersOf(const struct stat& st, uid_t uid, int fd = -1);

// true when st (of any kind of file) is owned by uid and no one else may write it, by the rule above.
bool WritableByUserAlone(const struct stat& st, uid_t uid, int fd = -1);

// The judgement of a folder by its status (fstat on the descriptor that is used, where there is one).
FolderTrust JudgeFolder(const struct stat& st, uid_t uid, int fd = -1);

// The same as a yes or no, *why naming path and the reason when no.
bool UserControlsFolder(const struct stat& st, uid_t uid, const QString& path, QString* why = nullptr, int fd = -1);

// A folder where temporary folders of the user's may be made: one that uid controls, or a sticky
// folder of uid's or root's that others may write (as /tmp), where no one else may take uid's names
// away.
bool HoldsUsersTemporaryFolders(const struct stat& st, uid_t uid, int fd = -1);

// What a path handed on by name must end in.
enum class PathEnd {
    OwnFolder,           // an existing folder that uid controls (JudgeFolder)
    OwnFolderOrMissing,  // that, or nothing yet, where it would be made in such a folder
    TemporaryFolders,    // an existing folder that HoldsUsersTemporaryFolders
};

// A path handed on by name, to be walked again by others (Qt, fontconfig, the X libraries, child
// processes) each time they use it, for the environment that is judged before anything else runs:
// uid's only when every step of it is, so that no one else can change where it leads.
// - It is absolute: a relative path moves with the working folder.
// - Every symbolic link on the way is uid's or root's.
// - Every folder on the way that someone besides uid and root may write (OtherWritersOf) is a
//   sticky folder of uid's or root's, and the entry taken in it is uid's or root's: there others
//   may add names but not replace those (in a folder of their own, sticky or not, they may).
// - It ends as `end` says. With OwnFolderOrMissing, a path whose walk meets a name that is not there
//   ends in the folder that would hold it, as that is where it would be made; the rest must then
//   hold no ".." step (walked up by name, it would stand for another folder than the one it makes).
// The walk is bounded as every other (WalkBudget, guarded_path.h).
bool UserControlsPath(const QByteArray& path, uid_t uid, PathEnd end);
