#pragma once

#include <QByteArrayView>
#include <QString>

// Gives a file new content, or creates it, and leaves it the user's: a settings file the user
// owns stays the user's even when the tool runs as root.
//
// A symbolic link is followed to the file it names. A new file is written beside its final name
// and renamed into place, so that a crash leaves no half-written file. An existing file:
// - without its owner's write bit is not written, by anyone (the user has marked it read-only);
// - is normally rewritten beside itself and renamed over the old one, the new file given the old
//   one's owner, group and mode before the rename, so a crash leaves either file whole;
// - is rewritten in place (truncated, then the new content written) when it has more than one
//   link (the other names would keep the old content), when no file can be created in its folder,
//   or when its owner or group cannot be given to the new file. The content is complete before
//   the file is touched.
// false when the file was not written; errno-style reason in *why.
bool RewriteFile(const QString& path, QByteArrayView content, QString* why = nullptr);
