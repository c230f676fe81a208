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
// anyway), is followed wherever it leads. Another user's link is followed only to what that user
// owns: what its target finally resolves to (for /data/fw the folder fw, whoever owns /data) must
// belong to the link's owner, checked on the descriptor that is opened, a folder on the way as the
// walk opens it, the last object by whoever opens it (InputFile, OpenFolder). Each link of a chain
// carries its own owner, so owners that differ refuse. Another user's link that leads nowhere is
// refused, so nothing is ever created through it. So a teammate's `latest -> v2` and a user's own
// links under sudo work, and another user cannot point the tool at a file that is not theirs.

// A folder reached by a walk, and one name in it.
struct PathPlace {
    Fd folder;       // opened with O_PATH; never a link
    QByteArray name; // one path component; it need not exist
    QString path;    // the path as given, for messages
    int error = 0;   // why the walk failed: errno or a reason of file_error.h
    // Set when another user's link led to name: what is opened there must belong to that user.
    std::optional<uid_t> owner;
    QString ownerLink;  // that link, for messages
};

enum class LastLink { Follow, Keep };

// Walks path to the folder that holds its last component. With LastLink::Follow a last component
// that is a link is followed to its target's place too; with Keep the link itself is the place.
// false, *why naming the step, when a folder is missing or not a folder, or a link is refused (a
// folder on the way or a missing last component that another user's link may not lead to). When
// such a link leads to the last component, place->owner says whose it must be: whoever opens it
// checks that on the descriptor (OwnedAsItsLinkNeeds).
bool WalkToPlace(const QString& path, PathPlace* place, QString* why = nullptr, LastLink last = LastLink::Follow);

// A folder opened for reading, so that it can be listed and synced, with its path for messages.
struct OpenedFolder {
    Fd fd;
    QString path;
    bool isOpen() const { return fd.valid(); }
};

// The folder that path names, walked as above; the folder opened is checked as the walk says.
OpenedFolder OpenFolder(const QString& path, QString* why = nullptr);
// The folder (opened for reading) that an O_PATH descriptor names; invalid when it cannot be read.
Fd ReopenFolder(int pathFd);

// true when path names an existing file or folder, or a link that may not be followed, so that the
// reader that follows refuses it rather than passing it over.
bool PathFileExists(const QString& path);

// true when what was opened at place (st: fstat of the descriptor that is used) may be used: it
// belongs to the owner of another user's link that led there, if one did. A null st stands for
// nothing there, where such a link may not lead either. Otherwise false, and *why names that link.
bool OwnedAsItsLinkNeeds(const PathPlace& place, const struct stat* st, QString* why = nullptr);

// true when a link with this owner is followed wherever it leads: the running user's or root's.
bool MayFollowLink(const struct stat& link);

// The entry of a folder whose name equals name with ASCII letters folded, and that is of the wanted
// type (S_IFREG or S_IFDIR), a link counting as what it leads to when followLinks is set and the
// rule above lets it be followed there (only a choice of name: opening it walks it again):
// name itself when it qualifies, otherwise the first such entry in byte order, so that the choice
// does not depend on the order the file system lists them in. nullopt when none qualifies.
std::optional<QByteArray> FindIgnoringCase(int folderFd, const QByteArray& name, mode_t type, bool followLinks);
// Every entry that qualifies as above (name itself too, when it does), in byte order; empty when
// none does or the folder cannot be listed. For a choice that two such names must not decide.
std::vector<QByteArray> NamesIgnoringCase(int folderFd, const QByteArray& name, mode_t type, bool followLinks);
