#pragma once

#include "fd.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>

// Paths that come from outside: the firmware file the user picks, the INI file beside it, the
// temporary folder's parent. The tool may run as root on folders that other users can write, so a
// path is walked once, each folder opened relative to the one before, and everything after works on
// those descriptors, never on the name again.
//
// A symbolic link is followed only when the user running the tool owns it, or root does (root can
// change any file anyway); any other link is refused, so that another user cannot point the tool at
// a file of their choice. A user's own links keep working.

// A folder reached by a walk, and one name in it.
struct PathPlace {
    Fd folder;       // opened with O_PATH; never a link
    QByteArray name; // one path component; it need not exist
    QString path;    // the path as given, for messages
    int error = 0;   // why the walk failed: errno or a reason of file_error.h
};

enum class LastLink { Follow, Keep };

// Walks path to the folder that holds its last component. With LastLink::Follow a last component
// that is an allowed link is followed to its target's place too; with Keep the link itself is the
// place. false, *why naming the step, when a folder is missing or not a folder, or a link is refused.
bool WalkToPlace(const QString& path, PathPlace* place, QString* why = nullptr, LastLink last = LastLink::Follow);

// A folder opened for reading, so that it can be listed and synced, with its path for messages.
struct OpenedFolder {
    Fd fd;
    QString path;
    bool isOpen() const { return fd.valid(); }
};

// The folder that path names, walked as above.
OpenedFolder OpenFolder(const QString& path, QString* why = nullptr);
// The folder (opened for reading) that an O_PATH descriptor names; invalid when it cannot be read.
Fd ReopenFolder(int pathFd);

// true when path names an existing file or folder, or a link that may not be followed, so that the
// reader that follows refuses it rather than passing it over.
bool PathFileExists(const QString& path);

// true when a link with this owner may be followed.
bool MayFollowLink(const struct stat& link);

// The entry of a folder whose name equals name with ASCII letters folded, and that is of the wanted
// type (S_IFREG or S_IFDIR), an allowed link counting as what it leads to when followLinks is set:
// name itself when it qualifies, otherwise the first such entry in byte order, so that the choice
// does not depend on the order the file system lists them in. nullopt when none qualifies.
std::optional<QByteArray> FindIgnoringCase(int folderFd, const QByteArray& name, mode_t type, bool followLinks);
