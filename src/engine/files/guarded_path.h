#pragma once

#include "fd.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include <sys/stat.h>

// Paths that come from outside: the firmware file the user picks, the INI file beside it, the
// temporary folder's parent. The tool may run as root on folders that other users can write, so a
// path is walked once, each folder opened relative to the one before, and everything after works on
// those descriptors, never on the name again.
//
// A symbolic link that the user running the tool owns, or root does (root can change any file
// anyway), is followed wherever it leads. Another user's link is followed by one of two rules,
// each judged on the descriptors that are opened, a folder on the way as the walk opens it, the
// last object by whoever opens it (InputFile, OpenFolder), and each link of a chain by its own owner:
// - LinkRule::Read, for what is only read: as far as the link's owner may go. Every folder the walk
//   opens after the link must be searchable, and the last object readable (a folder: readable and
//   searchable), by that user, as the kernel judges it: owner bits when it is theirs, else group bits
//   when one of their groups (from the password and group databases) owns it, else other bits. An
//   object with an access ACL counts only when it is theirs or others may use it. So a teammate's
//   `latest -> v2` works for the whole team, under sudo too, and root never reads through a link
//   what the link's owner could not read.
// - LinkRule::Write, for a place that may be written or created in: only to what that user owns.
//   What the target finally resolves to (for /data/fw the folder fw, whoever owns /data) must belong
//   to the link's owner, and the owners of a chain must agree.
// Under either rule another user's link that leads nowhere is refused, so nothing is ever created
// through it, and another user cannot point the tool at what they could not use themselves.

enum class LinkRule { Write, Read };

// Another user's link that a walk followed.
struct ForeignLink {
    uid_t owner;
    QString path;      // the link, for messages
    bool leadsToName;  // what it resolves to is the place's name itself, not a folder on the way
};

// A folder reached by a walk, and one name in it.
struct PathPlace {
    Fd folder;       // opened with O_PATH; never a link
    QByteArray name; // one path component; it need not exist
    QString path;    // the path as given, for messages
    int error = 0;   // why the walk failed: errno or a reason of file_error.h
    LinkRule rule = LinkRule::Write;
    // Other users' links that what is opened at name must satisfy (LinksAllow): under the write
    // rule those that lead to name, under the read rule every one on the way.
    std::vector<ForeignLink> links;
};

enum class LastLink { Follow, Keep };

// Walks path to the folder that holds its last component. With LastLink::Follow a last component
// that is a link is followed to its target's place too; with Keep the link itself is the place.
// false, *why naming the step, when a folder is missing or not a folder, or a link is refused (a
// folder on the way or a missing last component that another user's link may not lead to). What
// is opened at the place is checked by whoever opens it against place->links (LinksAllow).
// Write is the default: a place that a caller may create in must never be reached otherwise.
bool WalkToPlace(const QString& path, PathPlace* place, QString* why = nullptr, LastLink last = LastLink::Follow,
                 LinkRule rule = LinkRule::Write);

// A folder opened for reading, so that it can be listed and synced, with its path for messages.
struct OpenedFolder {
    Fd fd;
    QString path;
    bool isOpen() const { return fd.valid(); }
};

// The folder that path names, walked as above by the given rule; the folder opened is checked as the
// walk says.
OpenedFolder OpenFolder(const QString& path, QString* why = nullptr, LinkRule rule = LinkRule::Write);
// The folder (opened for reading) that an O_PATH descriptor names; invalid when it cannot be read.
Fd ReopenFolder(int pathFd);

// true when path names an existing file or folder, or a link that may not be followed, so that the
// reader that follows refuses it rather than passing it over. false only when a walk by either
// rule gets to the place and finds nothing there.
bool PathFileExists(const QString& path);

// true when what was opened at place (fd, any kind of descriptor, and st, its fstat) may be used as
// the other users' links that led there allow: under the write rule it belongs to their owner, under
// the read rule each owner may read it. A null st stands for nothing there, where a link may not
// lead either. Otherwise false, and *why names the first link that refuses it.
bool LinksAllow(const PathPlace& place, int fd, const struct stat* st, QString* why = nullptr);

// true when a link with this owner is followed wherever it leads: the running user's or root's.
bool MayFollowLink(const struct stat& link);

// true for a sticky folder that others may write, by group or by world (as /tmp): others may add
// names there but not replace the user's, and the kernel's protected_regular=2 counts a group's
// members as others too.
bool SharedStickyFolder(const struct stat& folder);

// The entry of a folder whose name equals name with ASCII letters folded, and that is of the wanted
// type (S_IFREG or S_IFDIR), a link counting as what it leads to when followLinks is set and the
// read rule above lets it be followed there (only a choice of name: opening it walks it again):
// name itself when it qualifies, otherwise the first such entry in byte order, so that the choice
// does not depend on the order the file system lists them in. nullopt when none qualifies.
std::optional<QByteArray> FindIgnoringCase(int folderFd, const QByteArray& name, mode_t type, bool followLinks);
// Every entry that qualifies as above (name itself too, when it does), in byte order; empty when
// none does or the folder cannot be listed. For a choice that two such names must not decide.
std::vector<QByteArray> NamesIgnoringCase(int folderFd, const QByteArray& name, mode_t type, bool followLinks);
