#pragma once

#include "fd.h"
#include "guarded_path.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

#include <sys/stat.h>
#include <sys/types.h>

// A file's new content, made beside it and seen by no one under the file's name before it is whole.
struct NewFile {
    Fd fd;
    QByteArray name;  // its hidden name in the folder; empty while it is unnamed
};

// A name of fixed, short length that no one looks at (".kv-" and 16 hex digits): whatever the
// file's own name, it fits wherever that name does.
QByteArray HiddenName();

// A new file under a free hidden name in folder (O_EXCL, never through a link), with mode.
// The descriptor is invalid, errno set, when none could be made.
NewFile CreateHidden(int folder, mode_t mode);
// A new file in folder, unnamed where the file system allows (a crash then leaves nothing behind),
// otherwise under a free hidden name.
NewFile CreateBeside(int folder, mode_t mode);
// Closes the new file and removes its hidden name; errno is kept.
void Discard(NewFile& made, int folder);
// Gives an unnamed file a free hidden name in folder.
bool NameBeside(NewFile& made, int folder);
// Gives the new file the name `name` only while no other file holds it: false, errno EEXIST,
// otherwise. Its hidden name is gone after.
bool TakeFreeName(NewFile& made, int folder, const QByteArray& name);

// Whether two statuses are of one file: its device and inode.
bool SameFile(const struct stat& a, const struct stat& b);
// Syncs the folder of place, so that a name just given there outlives a power cut. false, *why
// naming place's path, when the sync fails; true when the user may not read the folder (nothing to
// sync it through).
bool SyncFolderOf(const PathPlace& place, QString* why);

// Writes all of content at offset; false, errno set, when a write fails.
bool WriteAllAt(int fd, QByteArrayView content, off_t offset);
// Room for the first size bytes of the file (posix_fallocate): 0, or the error.
int ReserveSpace(int fd, off_t size);
// Tests make writes fail as a full disk, a quota or an I/O error would: while a fault is set,
// WriteAllAt and ReserveSpace ask it first and, when it gives an errno (not 0) for that descriptor,
// write nothing and fail with it. Null: no fault.
void SetWriteFault(std::function<int(int fd)> fault);
// The same for SyncFolderOf, asked with the folder's descriptor: a sync that fails after a rename, as
// an I/O error would make it. Null: no fault.
void SetSyncFault(std::function<int(int fd)> fault);
// Past the file-size limit a write then fails with EFBIG instead of ending the process midway.
void IgnoreFileSizeSignal();
