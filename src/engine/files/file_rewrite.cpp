#include "file_rewrite.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kNotRegular = -1;  // errno values are positive

bool fail(QString* why, const QString& what, int error)
{
    if (why) {
        const QString reason = error == kNotRegular ? QStringLiteral("Not a regular file")
                                                    : QString::fromLocal8Bit(std::strerror(error));
        *why = what + QStringLiteral(": ") + reason;
    }
    return false;
}

// A descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes the descriptor; false (errno set) when the close reports a failed write.
    bool reset()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool writeAll(int fd, QByteArrayView content)
{
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, size_t(content.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

// The name a symbolic link leads to, as far as links go; a link to a missing file names the file
// to create.
QString finalName(const QString& path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

// A new file beside target, created exclusively with mode (less the umask); its name in *name.
Fd createBeside(const QString& target, mode_t mode, QByteArray* name)
{
    const QFileInfo info(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = info.path() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.')
                                  + QString::number(QRandomGenerator::global()->generate(), 16);
        *name = QFile::encodeName(candidate);
        const int fd = ::open(name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST)
            return Fd(fd);
    }
    return Fd();
}

// Writes, syncs and closes the new file, then renames it over target; on failure the new file is
// removed and errno kept.
bool finishBeside(Fd& fd, const QByteArray& name, const QByteArray& target, QByteArrayView content)
{
    const bool ok = writeAll(fd.get(), content) && ::fsync(fd.get()) == 0 && fd.reset()
                    && ::rename(name.constData(), target.constData()) == 0;
    if (!ok) {
        const int error = errno;
        fd.reset();
        ::unlink(name.constData());
        errno = error;
    }
    return ok;
}

bool rewriteInPlace(const QByteArray& target, QByteArrayView content, QString* why)
{
    const QString shown = QFile::decodeName(target);
    // O_NONBLOCK: should a FIFO have taken the file's place, opening it must not wait for a reader.
    Fd fd(::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid())
        return fail(why, QStringLiteral("open %1").arg(shown), errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(why, QStringLiteral("stat %1").arg(shown), errno);
    if (!S_ISREG(st.st_mode))
        return fail(why, QStringLiteral("write %1").arg(shown), kNotRegular);
    if (!(st.st_mode & S_IWUSR))
        return fail(why, QStringLiteral("write %1").arg(shown), EACCES);
    if (::ftruncate(fd.get(), 0) != 0 || !writeAll(fd.get(), content) || ::fsync(fd.get()) != 0 || !fd.reset())
        return fail(why, QStringLiteral("write %1").arg(shown), errno);
    return true;
}

} // namespace

bool RewriteFile(const QString& path, QByteArrayView content, QString* why)
{
    const QByteArray target = QFile::encodeName(finalName(path));
    const QString shown = QFile::decodeName(target);
    if (target.isEmpty())
        return fail(why, QStringLiteral("write"), ENOENT);

    struct stat st {};
    if (::stat(target.constData(), &st) != 0) {
        if (errno != ENOENT)
            return fail(why, QStringLiteral("stat %1").arg(shown), errno);
        QByteArray name;
        Fd fd = createBeside(shown, 0666, &name);
        if (!fd.valid())
            return fail(why, QStringLiteral("create a file beside %1").arg(shown), errno);
        if (!finishBeside(fd, name, target, content))
            return fail(why, QStringLiteral("write %1").arg(shown), errno);
        return true;
    }
    if (!S_ISREG(st.st_mode))
        return fail(why, QStringLiteral("write %1").arg(shown), S_ISDIR(st.st_mode) ? EISDIR : kNotRegular);
    // Root could write it anyway; the owner has marked it read-only, so it is not.
    if (!(st.st_mode & S_IWUSR))
        return fail(why, QStringLiteral("write %1").arg(shown), EACCES);
    if (st.st_nlink > 1)
        return rewriteInPlace(target, content, why);

    QByteArray name;
    Fd fd = createBeside(shown, S_IRUSR | S_IWUSR, &name);
    if (!fd.valid()) {
        // No file can be made there (or not under a longer name): the file itself is still writable.
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG)
            return rewriteInPlace(target, content, why);
        return fail(why, QStringLiteral("create a file beside %1").arg(shown), errno);
    }
    struct stat created {};
    const bool ownerKept = ::fstat(fd.get(), &created) == 0
                           && ((created.st_uid == st.st_uid && created.st_gid == st.st_gid)
                               || ::fchown(fd.get(), st.st_uid, st.st_gid) == 0)
                           // After the owner: a change of owner clears the set-ID bits.
                           && ::fchmod(fd.get(), st.st_mode & 07777) == 0;
    if (!ownerKept) {
        fd.reset();
        ::unlink(name.constData());
        return rewriteInPlace(target, content, why);
    }
    if (!finishBeside(fd, name, target, content))
        return fail(why, QStringLiteral("write %1").arg(shown), errno);
    return true;
}
