#include "file_rewrite.h"

#include "file_error.h"

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

std::function<void()>& beforeRewriteHook()
{
    static std::function<void()> hook;
    return hook;
}

// Past the file-size limit a write then fails with EFBIG instead of ending the process midway.
void ignoreFileSizeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

bool writeAllAt(int fd, QByteArrayView content, off_t offset)
{
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pwrite(fd, content.data() + done, size_t(content.size() - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray randomName(const QByteArray& target)
{
    return '.' + target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16);
}

// The new content's file, which no one sees before it takes the old file's place: unnamed where the
// file system allows, so that a crash leaves nothing behind; otherwise a hidden name beside it.
struct NewFile {
    Fd fd;
    QByteArray name;  // empty while unnamed
};

NewFile createBeside(int folder, const QByteArray& target)
{
    NewFile made;
    made.fd = Fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (made.fd.valid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return made;
    for (int attempt = 0; attempt < 100; ++attempt) {
        made.name = randomName(target);
        made.fd = Fd(::openat(folder, made.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              S_IRUSR | S_IWUSR));
        if (made.fd.valid() || errno != EEXIST)
            break;
    }
    if (!made.fd.valid())
        made.name.clear();
    return made;
}

void discard(NewFile& made, int folder)
{
    const int error = errno;
    made.fd.reset();
    if (!made.name.isEmpty())
        ::unlinkat(folder, made.name.constData(), 0);
    made.name.clear();
    errno = error;
}

// Gives an unnamed file a hidden name beside its target.
bool nameBeside(NewFile& made, int folder, const QByteArray& target)
{
    const QByteArray viaProc = "/proc/self/fd/" + QByteArray::number(made.fd.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = randomName(target);
        // AT_EMPTY_PATH needs a capability that a user lacks; /proc names the same file.
        if (::linkat(made.fd.get(), "", folder, name.constData(), AT_EMPTY_PATH) == 0
            || (errno != EEXIST
                && ::linkat(AT_FDCWD, viaProc.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0)) {
            made.name = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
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

}  // namespace

void RewritableFile::setBeforeRewriteHook(std::function<void()> hook)
{
    beforeRewriteHook() = std::move(hook);
}

bool RewritableFile::read(const QString& path, int64_t maxBytes, QString* why)
{
    m_exists = false;
    m_bytes.clear();
    m_error = 0;
    m_file.close();
    if (!WalkToPlace(path, &m_place, why)) {
        m_error = m_place.error;
        return false;
    }
    if (!m_file.open(m_place)) {
        if (m_file.errorCode() == ENOENT)
            return true;
        m_error = m_file.errorCode();
        return FailWith(why, m_file.why());
    }
    if (m_file.size() > maxBytes) {
        m_error = kTooLarge;
        m_file.close();
        return Fail(why, QStringLiteral("read ") + path, m_error);
    }
    m_bytes.resize(qsizetype(m_file.size()));
    const int64_t got = m_file.read(m_bytes.data(), m_file.size());
    if (got < 0) {
        m_error = m_file.errorCode();
        m_bytes.clear();
        m_file.close();
        return Fail(why, QStringLiteral("read ") + path, m_error);
    }
    m_bytes.truncate(qsizetype(got));
    m_exists = true;
    return true;
}

bool RewritableFile::rewrite(QByteArrayView content, QString* why)
{
    if (!m_place.folder.valid())
        return Fail(why, QStringLiteral("write ") + m_place.path, ENOENT);
    ignoreFileSizeSignal();
    if (beforeRewriteHook())
        beforeRewriteHook()();
    return m_exists ? replace(content, why) : create(content, why);
}

bool RewritableFile::create(QByteArrayView content, QString* why)
{
    const QString what = QStringLiteral("write ") + m_place.path;
    const int folder = m_place.folder.get();
    const char* name = m_place.name.constData();
    // Exclusive: whatever took the name since the read is left alone.
    Fd fd(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid())
        return Fail(why, what, errno == EEXIST ? kChanged : errno);
    if (!writeAllAt(fd.get(), content, 0) || ::fsync(fd.get()) != 0 || !fd.reset()) {
        const int error = errno;
        ::unlinkat(folder, name, 0);  // created just now, by this call
        return Fail(why, what, error);
    }
    return syncFolder(why);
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
    NewFile made = createBeside(folder, m_place.name);
    if (!made.fd.valid()) {
        // No file can be made there: the file itself may still be writable.
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG)
            return rewriteInPlace(content, why);
        return Fail(why, QStringLiteral("create a file beside ") + m_place.path, errno);
    }
    if (!writeAllAt(made.fd.get(), content, 0)) {
        discard(made, folder);
        return Fail(why, what, errno);
    }
    struct stat created {};
    const bool kept = ::fstat(made.fd.get(), &created) == 0
                      && ((created.st_uid == old.st_uid && created.st_gid == old.st_gid)
                          || ::fchown(made.fd.get(), old.st_uid, old.st_gid) == 0)
                      // After the owner, as a change of owner clears the set-ID bits; before the
                      // attributes, as an ACL sets the group bits of the mode itself.
                      && ::fchmod(made.fd.get(), old.st_mode & 07777) == 0
                      && copyAttributes(m_file.fd(), made.fd.get());
    if (!kept) {
        discard(made, folder);
        return rewriteInPlace(content, why);
    }
    if (::fsync(made.fd.get()) != 0) {
        discard(made, folder);
        return Fail(why, what, errno);
    }
    struct stat now {};
    if (::fstatat(folder, m_place.name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, old)) {
        discard(made, folder);
        return Fail(why, what, kChanged);
    }
    if ((made.name.isEmpty() && !nameBeside(made, folder, m_place.name))
        || ::renameat(folder, made.name.constData(), folder, m_place.name.constData()) != 0) {
        discard(made, folder);
        return Fail(why, what, errno);
    }
    return syncFolder(why);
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
    if (!sameFile(now, m_file.status()))
        return Fail(why, what, kChanged);
    if (!(now.st_mode & S_IWUSR))
        return Fail(why, what, EACCES);

    // Room for the larger of the two first: a full disk or a size limit fails here, unchanged.
    const off_t oldSize = now.st_size;
    const off_t need = std::max<off_t>(oldSize, off_t(content.size()));
    if (need > 0) {
        const int error = ::posix_fallocate(fd.get(), 0, need);
        if (error != 0) {
            ::ftruncate(fd.get(), oldSize);
            return Fail(why, what, error);
        }
    }
    if (!writeAllAt(fd.get(), content, 0) || ::ftruncate(fd.get(), off_t(content.size())) != 0
        || ::fsync(fd.get()) != 0) {
        const int error = errno;
        // What was read goes back, as far as the system lets it.
        if (writeAllAt(fd.get(), m_bytes, 0))
            ::ftruncate(fd.get(), off_t(m_bytes.size()));
        ::fsync(fd.get());
        return Fail(why, what, error);
    }
    if (!fd.reset())
        return Fail(why, what, errno);
    return true;
}

bool RewritableFile::syncFolder(QString* why)
{
    // The new name must outlive a power cut too, or the old Count comes back.
    const Fd folder = ReopenFolder(m_place.folder.get());
    if (!folder.valid())
        return true;  // a folder the user may not read: nothing to sync it through
    if (::fsync(folder.get()) != 0 && errno != EINVAL)
        return Fail(why, QStringLiteral("sync the folder of ") + m_place.path, errno);
    return true;
}
