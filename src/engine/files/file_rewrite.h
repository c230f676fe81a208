#pragma once

#include "guarded_path.h"
#include "input_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>

// A settings file read whole so that it can be given new content, and left the user's: a file the
// user owns stays the user's, with its mode, access rules and links, even when the tool runs as root.
//
// The path is walked once (guarded_path.h) and the rewrite works on what that walk opened: it
// replaces only the very file it read (same device and inode), refusing one that took the name
// since, and creates a missing file only where nothing has appeared meanwhile. An existing file:
// - without its owner's write bit is not written, by anyone (the user has marked it read-only);
// - is normally written anew beside itself, given the old file's owner, group, mode and extended
//   attributes (its ACL among them), synced and renamed over the old one, the folder synced after,
//   so that a crash or a power cut leaves one file or the other whole;
// - is rewritten in place when it has more than one link (the other names would keep the old
//   content), when no file can be made in its folder, or when its owner or attributes cannot be
//   given to a new file. The space is reserved first, so that a full disk or a file-size limit
//   fails before the first byte changes.
class RewritableFile {
public:
    // Reads the file at path: a regular file of at most maxBytes, or no file at all (exists() is then
    // false). false when it is there but cannot be read; errorCode() is then kTooLarge for a file
    // over maxBytes, and *why says what and why.
    bool read(const QString& path, int64_t maxBytes, QString* why = nullptr);

    bool exists() const { return m_exists; }
    const QByteArray& bytes() const { return m_bytes; }
    int errorCode() const { return m_error; }

    // Gives the file that was read the new content (or creates it when it was missing). false, and the
    // file as it was, when that cannot be done; *why says what and why.
    bool rewrite(QByteArrayView content, QString* why = nullptr);

    // Tests run code between the read and the rewrite, as another process could.
    static void setBeforeRewriteHook(std::function<void()> hook);

private:
    bool create(QByteArrayView content, QString* why);
    bool replace(QByteArrayView content, QString* why);
    bool rewriteInPlace(QByteArrayView content, QString* why);
    bool syncFolder(QString* why);

    PathPlace m_place;
    InputFile m_file;
    QByteArray m_bytes;
    bool m_exists = false;
    int m_error = 0;
};
