#include "file_rewrite.h"

#include "file_error.h"
#include "new_file.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kLockWait{3000};
constexpr std::chrono::milliseconds kLockPoll{2};
// Opens that find another file than the one just looked at (another run's rewrite replaced it in
// between), before the read gives up.
constexpr int kMaxReplacedOpens = 100;
// Files that the name stopped leading to once opened, or that took the name while this one waited
// for its lock, before the read gives up.
constexpr int kMaxMoves = 100;
constexpr const char* kAccessAcl = "system.posix_acl_access";

std::chrono::milliseconds& lockWaitSetting()
{
    static std::chrono::milliseconds wait = kLockWait;
    return wait;
}

std::function<int(int, int)>& lockCall()
{
    static std::function<int(int, int)> call;
    return call;
}

std::function<void()>& beforeRewriteHook()
{
    static std::function<void()> hook;
    return hook;
}

std::function<void()>& beforeNamingHook()
{
    static std::function<void()> hook;
    return hook;
}

void runBeforeNaming()
{
    if (beforeNamingHook())
        beforeNamingHook()();
}

// Tries for an exclusive lock on fd until deadline. 0 once it holds it; kLocked when another still
// holds it then; otherwise the errno of the lock call.
int lockBy(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const int result = lockCall() ? lockCall()(fd, LOCK_EX | LOCK_NB) : ::flock(fd, LOCK_EX | LOCK_NB);
        if (result == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return errno;
        if (std::chrono::steady_clock::now() >= deadline)
            return kLocked;
        // Polled rather than blocking: a holder that never lets go cannot hang the tool.
        std::this_thread::sleep_for(kLockPoll);
    }
}

// Every extended attribute of one file onto another: the ACL, a user's notes, a label.
bool copyAttributes(int from, int to)
{
    const ssize_t listSize = ::flistxattr(from, nullptr, 0);
    if (listSize <= 0)
        return listSize == 0 || errno == ENOTSUP;
    QByteArray names(listSize, '\0');
    const ssize_t got = ::flistxattr(from, names.data(), size_t(names.size()));
    if (got < 0)
        return false;
    names.truncate(got);
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        const ssize_t size = ::fgetxattr(from, name.constData(), nullptr, 0);
        if (size < 0)
            return false;
        QByteArray value(size, '\0');
        const ssize_t read = ::fgetxattr(from, name.constData(), value.data(), size_t(value.size()));
        if (read < 0 || ::fsetxattr(to, name.constData(), value.constData(), size_t(read), 0) != 0)
            return false;
    }
    return true;
}

// The access ACL that a new file took from its folder's default ACL: the old file's own, if it has
// one, comes back with its attributes.
bool dropAccessAcl(int fd)
{
    return ::fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP;
}

}  // namespace

std::chrono::milliseconds RewritableFile::lockWait()
{
    return lockWaitSetting();
}

void RewritableFile::setLockWait(std::chrono::milliseconds wait)
{
    lockWaitSetting() = wait;
}

void RewritableFile::setLockCall(std::function<int(int, int)> call)
{
    lockCall() = std::move(call);
}

void RewritableFile::setBeforeRewriteHook(std::function<void()> hook)
{
    beforeRewriteHook() = std::move(hook);
}

void RewritableFile::setBeforeNamingHook(std::function<void()> hook)
{
    beforeNamingHook() = std::move(hook);
}

bool RewritableFile::read(const QString& path, int64_t maxBytes, QString* why)
{
    return load(path, maxBytes, false, why);
}

bool RewritableFile::read(PathPlace place, int64_t maxBytes, QString* why)
{
    close();
    m_place = std::move(place);
    return loadPlace(maxBytes, false, why);
}

bool RewritableFile::readLocked(const QString& path, int64_t maxBytes, QString* why)
{
    return load(path, maxBytes, true, why);
}

void RewritableFile::close()
{
    m_lock.reset();
    m_file.close();
}

bool RewritableFile::refuse(QString* why, const QString& text, int error)
{
    close();
    m_bytes.clear();
    m_exists = false;
    m_error = error;
    return FailWith(why, text);
}

bool RewritableFile::load(const QString& path, int64_t maxBytes, bool lock, QString* why)
{
    close();
    if (!WalkToPlace(path, &m_place, why)) {
        m_exists = false;
        m_bytes.clear();
        m_seen.clear();
        m_error = m_place.error;
        return false;
    }
    return loadPlace(maxBytes, lock, why);
}

bool RewritableFile::loadPlace(int64_t maxBytes, bool lock, QString* why)
{
    m_exists = false;
    m_bytes.clear();
    m_seen.clear();
    m_error = 0;
    const QString& path = m_place.path;
    const auto refused = [&](const QString& doing, int error) {
        return refuse(why, doing + path + QStringLiteral(": ") + ErrorText(error), error);
    };
    // A file that may be read but not held is still read once, for showing.
    const auto see = [&] {
        QByteArray seen(qsizetype(std::min<int64_t>(m_file.size(), maxBytes)), Qt::Uninitialized);
        const int64_t got = m_file.size() <= maxBytes ? m_file.read(seen.data(), seen.size()) : -1;
        if (got >= 0)
            m_seen = seen.left(qsizetype(got));
    };
    // One wait in all: a process that keeps putting new locked copies in the file's place must not
    // hold the tool past it.
    const auto deadline = std::chrono::steady_clock::now() + lockWait();
    int replacedOpens = 0;
    int moves = 0;
    const auto movedOnce = [&moves] { return ++moves < kMaxMoves; };
    for (;;) {
        if (!m_file.open(m_place)) {
            // Replaced between the look and the open, as another run's rewrite does: once more.
            if (m_file.errorCode() == kChanged && ++replacedOpens < kMaxReplacedOpens)
                continue;
            if (m_file.errorCode() == ENOENT) {
                m_lock.reset();
                return true;
            }
            return refuse(why, m_file.why(), m_file.errorCode());
        }
        // Nothing is waited for, locked or read of a file that is not to be used.
        const Entry entry = checkEntry();
        if (entry == Entry::Foreign)
            return refused(QStringLiteral("open "), kUntrusted);
        if (entry == Entry::Linked)
            return refused(QStringLiteral("open "), kLinked);
        if (entry == Entry::Moved) {
            if (movedOnce())
                continue;
            return refused(QStringLiteral("read "), kChanged);
        }
        if (!lock)
            break;
        if (m_lock.valid()) {
            // Read under the lock of the very file the name leads to.
            if (SameFile(m_locked, m_file.status()))
                break;
            // Another file took the name while this one waited for its lock.
            m_lock.reset();
            if (!movedOnce())
                return refused(QStringLiteral("read "), kChanged);
        }
        // Root could write it anyway; the owner has marked it read-only, so it is not.
        if (!(m_file.status().st_mode & S_IWUSR)) {
            see();
            return refused(QStringLiteral("write "), kReadOnly);
        }
        // O_NONBLOCK: should a FIFO have taken the name since, opening it must not wait for a reader.
        Fd writable(::openat(m_place.folder.get(), m_place.name.constData(),
                             O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (!writable.valid() || ::fstat(writable.get(), &opened) != 0) {
            // The name no longer leads to a file: looked at again.
            const int error = errno;
            if ((error == ENOENT || error == ELOOP) && movedOnce())
                continue;
            see();
            return refuse(why, QStringLiteral("open %1 for writing: %2").arg(path, ErrorText(error)), error);
        }
        if (!SameFile(opened, m_file.status())) {
            if (movedOnce())
                continue;
            return refused(QStringLiteral("read "), kChanged);
        }
        const int error = lockBy(writable.get(), deadline);
        if (error != 0) {
            see();
            return refused(QStringLiteral("lock "), error);
        }
        m_lock = std::move(writable);
        m_locked = opened;
        // Opened again under the lock: another process may have replaced or rewritten the file while
        // this one waited, and what is read must be what it left.
    }
    if (m_file.size() > maxBytes)
        return refused(QStringLiteral("read "), kTooLarge);
    m_bytes.resize(qsizetype(m_file.size()));
    const int64_t got = m_file.read(m_bytes.data(), m_file.size());
    if (got < 0)
        return refused(QStringLiteral("read "), m_file.errorCode());
    m_bytes.truncate(qsizetype(got));
    m_exists = true;
    return true;
}

RewritableFile::Entry RewritableFile::checkEntry() const
{
    const auto mayHaveMade = [this](uid_t owner, const struct stat& folder) {
        return !SharedStickyFolder(folder) || owner == ::geteuid() || owner == 0 || owner == folder.st_uid
               || (m_belongsTo.known() && owner == m_belongsTo.uid);
    };
    struct stat folder {};
    if (::fstat(m_place.folder.get(), &folder) != 0 || !mayHaveMade(m_file.status().st_uid, folder))
        return Entry::Foreign;
    // A name that another user gave to one of the user's files there (protected_hardlinks lets them
    // link a file they may write) would pass for the user's own.
    if (SharedStickyFolder(folder) && m_file.status().st_nlink > 1)
        return Entry::Linked;
    // The name as it stands in its own folder, a link not followed: there, in such a folder, whoever
    // made the entry must be trusted too (a link of another user's to their own file elsewhere), and
    // the entry must still lead to the file opened.
    PathPlace named;
    struct stat namedFolder {};
    if (!WalkToPlace(m_place.path, &named, nullptr, LastLink::Keep) || ::fstat(named.folder.get(), &namedFolder) != 0)
        return Entry::Moved;
    if (!SharedStickyFolder(namedFolder))
        return Entry::Trusted;
    struct stat entry {};
    if (::fstatat(named.folder.get(), named.name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return Entry::Moved;
    if (!mayHaveMade(entry.st_uid, namedFolder))
        return Entry::Foreign;
    return S_ISLNK(entry.st_mode) || SameFile(entry, m_file.status()) ? Entry::Trusted : Entry::Moved;
}

bool RewritableFile::rewrite(QByteArrayView content, QString* why)
{
    if (!m_place.folder.valid())
        return Fail(why, QStringLiteral("write ") + m_place.path, ENOENT);
    IgnoreFileSizeSignal();
    if (beforeRewriteHook())
        beforeRewriteHook()();
    m_namedUnsynced = false;
    const bool written = m_exists ? replace(content, why) : create(content, why);
    // Past the rename the name holds the new content, synced or not: that is the file now.
    if (!written && !m_namedUnsynced)
        return false;
    if (!m_lock.valid() || !holdRewritten(content))
        close();
    return written;
}

bool RewritableFile::syncNamed(QString* why)
{
    // The new name must outlive a power cut too, or the old Count comes back.
    m_namedUnsynced = !SyncFolderOf(m_place, why);
    return !m_namedUnsynced;
}

bool RewritableFile::holdRewritten(QByteArrayView content)
{
    struct stat locked {};
    if (::fstat(m_lock.get(), &locked) != 0 || !m_file.open(m_place) || !SameFile(m_file.status(), locked))
        return false;
    m_locked = locked;
    m_bytes = content.toByteArray();
    m_exists = true;
    return true;
}

bool RewritableFile::create(QByteArrayView content, QString* why)
{
    const QString what = QStringLiteral("write ") + m_place.path;
    const int folder = m_place.folder.get();
    NewFile made = CreateBeside(folder, 0666);
    if (!made.fd.valid())
        return Fail(why, what, errno);
    // Made by root in a user's folder, it is the user's, so that the user can go on without root.
    // Where the file system keeps no other owner, it stays as it is.
    if (::geteuid() == 0 && m_belongsTo.known())
        (void)::fchown(made.fd.get(), m_belongsTo.uid, m_belongsTo.gid);
    if (!WriteAllAt(made.fd.get(), content, 0) || ::fsync(made.fd.get()) != 0) {
        Discard(made, folder);
        return Fail(why, what, errno);
    }
    runBeforeNaming();
    // Whatever took the name since the read is left alone.
    if (!TakeFreeName(made, folder, m_place.name)) {
        const int error = errno;
        Discard(made, folder);
        return Fail(why, what, error == EEXIST ? kChanged : error);
    }
    made.fd.reset();
    return syncNamed(why);
}

bool RewritableFile::replace(QByteArrayView content, QString* why)
{
    const QString what = QStringLiteral("write ") + m_place.path;
    const struct stat& old = m_file.status();
    // Root could write it anyway; the owner has marked it read-only, so it is not.
    if (!(old.st_mode & S_IWUSR))
        return Fail(why, what, EACCES);
    if (old.st_nlink > 1)
        return rewriteInPlace(content, why);

    const int folder = m_place.folder.get();
    NewFile made = CreateBeside(folder, S_IRUSR | S_IWUSR);
    if (!made.fd.valid()) {
        // No file can be made there: the file itself may still be writable.
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG)
            return rewriteInPlace(content, why);
        return Fail(why, QStringLiteral("create a file beside ") + m_place.path, errno);
    }
    if (!WriteAllAt(made.fd.get(), content, 0)) {
        Discard(made, folder);
        return Fail(why, what, errno);
    }
    struct stat created {};
    const bool kept = ::fstat(made.fd.get(), &created) == 0
                      && ((created.st_uid == old.st_uid && created.st_gid == old.st_gid)
                          || ::fchown(made.fd.get(), old.st_uid, old.st_gid) == 0)
                      && dropAccessAcl(made.fd.get())
                      // After the owner, as a change of owner clears the set-ID bits; before the
                      // attributes, as an ACL sets the group bits of the mode itself.
                      && ::fchmod(made.fd.get(), old.st_mode & 07777) == 0
                      && copyAttributes(m_file.fd(), made.fd.get());
    if (!kept) {
        Discard(made, folder);
        return rewriteInPlace(content, why);
    }
    if (::fsync(made.fd.get()) != 0) {
        Discard(made, folder);
        return Fail(why, what, errno);
    }
    // Held from before it has the name: no other run reads it between the rename and the lock.
    if (m_lock.valid()) {
        const int error = lockBy(made.fd.get(), std::chrono::steady_clock::now());
        if (error != 0) {
            Discard(made, folder);
            return Fail(why, QStringLiteral("lock a file beside ") + m_place.path, error);
        }
    }
    runBeforeNaming();
    struct stat now {};
    if (::fstatat(folder, m_place.name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, old)) {
        Discard(made, folder);
        return Fail(why, what, kChanged);
    }
    if (made.name.isEmpty() && !NameBeside(made, folder)) {
        // No name can be made beside it (a full folder, a file system's short names): in place.
        Discard(made, folder);
        return rewriteInPlace(content, why);
    }
    if (::renameat(folder, made.name.constData(), folder, m_place.name.constData()) != 0) {
        Discard(made, folder);
        return Fail(why, what, errno);
    }
    if (m_lock.valid())
        m_lock = std::move(made.fd);  // the old file's lock goes with its descriptor
    return syncNamed(why);
}

bool RewritableFile::rewriteInPlace(QByteArrayView content, QString* why)
{
    const QString what = QStringLiteral("write ") + m_place.path;
    // O_NONBLOCK: should a FIFO have taken the file's place, opening it must not wait for a reader.
    Fd fd(::openat(m_place.folder.get(), m_place.name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return Fail(why, QStringLiteral("open ") + m_place.path, errno);
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0)
        return Fail(why, what, errno);
    if (!SameFile(now, m_file.status()))
        return Fail(why, what, kChanged);
    if (!(now.st_mode & S_IWUSR))
        return Fail(why, what, EACCES);

    // Room for the larger of the two first: a full disk or a size limit fails here, unchanged.
    const off_t oldSize = now.st_size;
    const off_t need = std::max<off_t>(oldSize, off_t(content.size()));
    if (const int error = ReserveSpace(fd.get(), need); error != 0) {
        ::ftruncate(fd.get(), oldSize);
        return Fail(why, what, error);
    }
    if (!WriteAllAt(fd.get(), content, 0) || ::ftruncate(fd.get(), off_t(content.size())) != 0
        || ::fsync(fd.get()) != 0) {
        const int error = errno;
        // What was read goes back, as far as the system lets it.
        if (WriteAllAt(fd.get(), m_bytes, 0))
            ::ftruncate(fd.get(), off_t(m_bytes.size()));
        ::fsync(fd.get());
        return Fail(why, what, error);
    }
    if (!fd.reset())
        return Fail(why, what, errno);
    return true;
}
