#pragma once

#include "file_owner.h"
#include "guarded_path.h"
#include "input_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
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
//   attributes (its ACL among them, and no ACL when it had none, whatever the folder's default),
//   synced and renamed over the old one, the folder synced after, so that a crash or a power cut
//   leaves one file or the other whole;
// - is rewritten in place when it has more than one link (the other names would keep the old
//   content), when no file or name can be made in its folder, or when its owner or attributes
//   cannot be given to a new file. The space is reserved first, so that a full disk or a file-size
//   limit fails before the first byte changes.
// A missing file is written whole before it takes its name, which it takes only while the name is
// free; made by root, it belongs to the owner and group of the file it belongs to.
//
// In a sticky folder that others may write, by group or by world (as /tmp), where others may add
// names but not replace the user's, a settings file is used only when the running user, root, the
// folder's owner or the owner of the file it belongs to made it (a link there counts as its owner's
// entry), and only with one link: another name of a file is another user's way to it.
class RewritableFile {
public:
    // belongsTo: the owner and group of the file these settings belong to (the firmware file).
    explicit RewritableFile(const FileOwner& belongsTo = FileOwner()) : m_belongsTo(belongsTo) {}

    // Reads the file at path: a regular file of at most maxBytes, or no file at all (exists() is then
    // false). false when it is there but cannot be read or is not to be used; errorCode() is then
    // kTooLarge for a file over maxBytes, and *why says what and why.
    bool read(const QString& path, int64_t maxBytes, QString* why = nullptr);
    // The same for a place that the caller has walked to (guarded_path.h), by the rule it was walked by.
    bool read(PathPlace place, int64_t maxBytes, QString* why = nullptr);
    // The same for a rewrite: the file is opened for reading and writing and read under its exclusive
    // lock, held until close() is called or this object goes, so that two read-modify-writes of one
    // file follow each other. A rewrite keeps it held: the new file is locked before it takes the
    // name, and it is then the file held, whose content bytes() gives and which a later rewrite
    // replaces. Opening, locking and reading again take one
    // wait of at most lockWait() in all, whatever happens to the file meanwhile: past it errorCode()
    // is kLocked. Nothing goes on unlocked: a lock that fails otherwise gives its errno. A file that
    // cannot be written is refused here (kReadOnly without its owner's write bit, by root too, or the
    // errno of the open). A missing file takes no lock: rewrite() creates it only while the name is
    // free.
    bool readLocked(const QString& path, int64_t maxBytes, QString* why = nullptr);
    // Lets go of the file read and of its lock.
    void close();

    bool exists() const { return m_exists; }
    const QByteArray& bytes() const { return m_bytes; }
    // What the file read was when it was opened (fstat); of no use when exists() is false.
    const struct stat& status() const { return m_file.status(); }
    int errorCode() const { return m_error; }
    // Whether the file read is held: opened for writing and locked (readLocked, and what rewrites
    // keep).
    bool isHeld() const { return m_lock.valid(); }
    // After a readLocked that failed only because the file could not be held (read-only, not writable
    // by the user, locked by another, a lock call that failed): what it held, read once without the
    // lock, to be shown but never written back. Empty otherwise.
    const QByteArray& seenBytes() const { return m_seen; }

    // Gives the file that was read the new content (or creates it when it was missing). false, and the
    // file as it was, when that cannot be done; *why says what and why. A file held stays held, the
    // failed write's file too. One exception, which namedUnsynced() tells: the new content took the
    // file's name and only the sync of its folder failed.
    bool rewrite(QByteArrayView content, QString* why = nullptr);
    // After a rewrite that failed: whether the new content took the file's name all the same, only the
    // sync of the folder after it failing. The file then holds the new content (held as after a rewrite
    // that succeeded), though a power cut may still bring the old one back.
    bool namedUnsynced() const { return m_namedUnsynced; }

    static std::chrono::milliseconds lockWait();
    // Tests shorten the wait for a lock.
    static void setLockWait(std::chrono::milliseconds wait);
    // Tests put another call in the place of flock(2) (null: flock itself), to make it fail.
    static void setLockCall(std::function<int(int fd, int operation)> call);
    // Tests run code between the read and the rewrite, as another process could.
    static void setBeforeRewriteHook(std::function<void()> hook);
    // Tests run code once the new content is written and synced, before it takes the file's name.
    static void setBeforeNamingHook(std::function<void()> hook);

private:
    // The file just opened: to be used, not to be used (another user's entry, or another name of a
    // file), or no longer under its name.
    enum class Entry { Trusted, Foreign, Linked, Moved };

    bool load(const QString& path, int64_t maxBytes, bool lock, QString* why);
    // The same once m_place has been walked to.
    bool loadPlace(int64_t maxBytes, bool lock, QString* why);
    // Lets go of everything read; errorCode() := error, *why := text. Returns false.
    bool refuse(QString* why, const QString& text, int error);
    Entry checkEntry() const;
    bool create(QByteArrayView content, QString* why);
    bool replace(QByteArrayView content, QString* why);
    bool rewriteInPlace(QByteArrayView content, QString* why);
    // After the new content took the name: syncs the folder, noting a failure in m_namedUnsynced.
    bool syncNamed(QString* why);
    // After a rewrite of the file held: the file that now holds the name, opened again and checked to
    // be the one locked, becomes the file read, with content as its bytes. false when it is not.
    bool holdRewritten(QByteArrayView content);

    FileOwner m_belongsTo;
    PathPlace m_place;
    InputFile m_file;
    Fd m_lock;  // the file read, opened for writing and locked: another description of it than m_file's
    struct stat m_locked {};
    QByteArray m_bytes;
    QByteArray m_seen;
    bool m_exists = false;
    bool m_namedUnsynced = false;
    int m_error = 0;
};
