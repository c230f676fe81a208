#pragma once

#include <QByteArrayView>
#include <QString>

// A whole file saved under a name the user gives (a sample firmware, say), never through a link and
// never over another user's file, even when the tool runs as root on a folder that others may write.
//
// The path is walked once by the write rule (guarded_path.h), its last name kept as it stands, and
// what stands there decides:
// - nothing: the content goes to a new file beside it (unnamed where the file system allows), is
//   synced and takes the name only while the name is still free, so that whatever took it meanwhile
//   is left alone;
// - a regular file of the running user's, with one link and its owner's write bit, of at most 64 MiB:
//   it is rewritten as a settings file is (RewritableFile, file_rewrite.h), keeping its owner, group,
//   mode and access ACL: the content goes to a new file beside it, is synced and renamed over it
//   once the name is seen to still lead to that very file;
// - anything else is refused: a symbolic link (whoever owns it: the user named the link, not where
//   it leads), another user's file, a file with other names (they would keep the old content), a
//   file its owner marked read-only, a folder, a FIFO, a device or a socket.
// The folder is synced after, so that the new name outlives a power cut. A save that fails leaves
// what stood at the name as it was. false, with *why naming the path and the reason, when nothing
// was saved.
bool SaveWholeFile(const QString& path, QByteArrayView content, QString* why = nullptr);
