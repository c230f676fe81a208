#include "temp_folder.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_overrideMutex;
QString g_override;

const QString kFolderName = QStringLiteral("kv-isp");

void setWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

QString systemError(const QString& what, int error)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// A descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

bool plainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString joined(const QString& base, const QStringList& names, qsizetype count)
{
    QString path = base;
    for (qsizetype i = 0; i < count; ++i) {
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += names[i];
    }
    return path;
}

Fd openBase(const QString& base, QString* why)
{
    Fd fd(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        setWhy(why, systemError(QStringLiteral("open ") + base, errno));
    return fd;
}

// The entry of the folder that equals `name` without regard to case: the first in byte order of
// the names, so that the choice does not depend on the order the file system lists them in.
std::optional<QByteArray> caseInsensitiveMatch(int dirFd, const QString& name)
{
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return std::nullopt;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return std::nullopt;
    }
    std::optional<QByteArray> best;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (QFile::decodeName(raw).compare(name, Qt::CaseInsensitive) == 0 && (!best || raw < *best))
            best = raw;
    }
    ::closedir(dir);
    return best;
}

// Steps from dirFd into the folder `name`, never through a link; creates it first when asked.
Fd openSubfolder(int dirFd, const QString& name, bool create, bool ignoreCase, const QString& path, QString* why)
{
    QByteArray raw = QFile::encodeName(name);
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd fd(::openat(dirFd, raw.constData(), flags));
    if (!fd.valid() && errno == ENOENT && create) {
        if (::mkdirat(dirFd, raw.constData(), 0700) != 0 && errno != EEXIST) {
            setWhy(why, systemError(QStringLiteral("create folder ") + path, errno));
            return fd;
        }
        fd = Fd(::openat(dirFd, raw.constData(), flags));
    } else if (!fd.valid() && errno == ENOENT && ignoreCase) {
        if (const std::optional<QByteArray> match = caseInsensitiveMatch(dirFd, name))
            fd = Fd(::openat(dirFd, match->constData(), flags));
        else
            errno = ENOENT;
    }
    if (!fd.valid())
        setWhy(why, systemError(QStringLiteral("open folder ") + path, errno));
    return fd;
}

// The folder that holds the last name of `names`.
Fd walkToParent(const QString& base, const QStringList& names, bool create, bool ignoreCase, QString* why)
{
    if (names.isEmpty() || !std::all_of(names.begin(), names.end(), plainName)) {
        setWhy(why, QStringLiteral("not a plain path below ") + base + QStringLiteral(": ") + names.join(QLatin1Char('/')));
        return Fd();
    }
    Fd dir = openBase(base, why);
    for (qsizetype i = 0; dir.valid() && i + 1 < names.size(); ++i)
        dir = openSubfolder(dir.get(), names[i], create, ignoreCase, joined(base, names, i + 1), why);
    return dir;
}

QString defaultParent()
{
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (QDir::isAbsolutePath(cache))
        return cache;
    QString home = qEnvironmentVariable("HOME");
    if (!QDir::isAbsolutePath(home)) {
        if (const passwd* user = ::getpwuid(::geteuid()))
            home = QFile::decodeName(user->pw_dir);
    }
    return QDir::isAbsolutePath(home) ? home + QStringLiteral("/.cache") : QString();
}

}  // namespace

void SetTempPathOverride(const QString& folder)
{
    std::lock_guard lock(g_overrideMutex);
    g_override = folder;
}

QString GetTempPath(QString* why)
{
    QString folder;
    {
        std::lock_guard lock(g_overrideMutex);
        folder = g_override;
    }
    if (folder.isEmpty()) {
        const QString parent = defaultParent();
        if (parent.isEmpty()) {
            setWhy(why, QStringLiteral("no home folder for the temporary folder"));
            return QString();
        }
        // ~/.cache of a new account may not exist yet; it is the user's own as well.
        const QByteArray rawParent = QFile::encodeName(parent);
        if (::mkdir(rawParent.constData(), 0700) != 0 && errno != EEXIST) {
            setWhy(why, systemError(QStringLiteral("create folder ") + parent, errno));
            return QString();
        }
        folder = parent + QLatin1Char('/') + kFolderName;
    }
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);

    const QByteArray raw = QFile::encodeName(folder);
    if (::mkdir(raw.constData(), 0700) != 0 && errno != EEXIST) {
        setWhy(why, systemError(QStringLiteral("create folder ") + folder, errno));
        return QString();
    }
    // The checks run on the folder that was opened, so nothing can be swapped in between.
    const Fd fd(::open(raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        setWhy(why, systemError(QStringLiteral("open folder ") + folder, errno));
        return QString();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        setWhy(why, systemError(QStringLiteral("stat ") + folder, errno));
        return QString();
    }
    if (st.st_uid != ::geteuid()) {
        setWhy(why, folder + QStringLiteral(" belongs to another user"));
        return QString();
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        setWhy(why, folder + QStringLiteral(" may be written by other users"));
        return QString();
    }
    return folder + QLatin1Char('/');
}

bool MakeFoldersBelow(const QString& base, const QStringList& names, QString* why)
{
    Fd parent = walkToParent(base, names, true, false, why);
    if (!parent.valid())
        return false;
    return openSubfolder(parent.get(), names.last(), true, false, joined(base, names, names.size()), why).valid();
}

bool WriteFileBelow(const QString& base, const QStringList& names, QByteArrayView data, QString* why)
{
    Fd parent = walkToParent(base, names, true, false, why);
    if (!parent.valid())
        return false;
    const QString path = joined(base, names, names.size());
    const QByteArray raw = QFile::encodeName(names.last());

    // Whatever stood there goes first: a file is replaced, a link is removed rather than written
    // through, and the new file shares its contents with no other name. A folder stays and fails.
    if (::unlinkat(parent.get(), raw.constData(), 0) != 0 && errno != ENOENT) {
        setWhy(why, systemError(QStringLiteral("replace ") + path, errno));
        return false;
    }
    const Fd file(::openat(parent.get(), raw.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        setWhy(why, systemError(QStringLiteral("create ") + path, errno));
        return false;
    }
    const char* next = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(file.get(), next, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            setWhy(why, systemError(QStringLiteral("write ") + path, written < 0 ? errno : EIO));
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

std::optional<QByteArray> ReadFileBelow(const QString& base, const QStringList& names, qint64 maxBytes,
                                        bool ignoreCase, QString* why)
{
    Fd parent = walkToParent(base, names, false, ignoreCase, why);
    if (!parent.valid())
        return std::nullopt;
    const QString path = joined(base, names, names.size());
    QByteArray raw = QFile::encodeName(names.last());
    // Non-blocking: a pipe in the file's place must not hold the caller; it fails the check below.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Fd file(::openat(parent.get(), raw.constData(), flags));
    if (!file.valid() && errno == ENOENT && ignoreCase) {
        if (const std::optional<QByteArray> match = caseInsensitiveMatch(parent.get(), names.last()))
            file = Fd(::openat(parent.get(), match->constData(), flags));
        else
            errno = ENOENT;
    }
    if (!file.valid()) {
        setWhy(why, systemError(QStringLiteral("open ") + path, errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        setWhy(why, path + QStringLiteral(" is not a plain file"));
        return std::nullopt;
    }
    if (st.st_size > maxBytes) {
        setWhy(why, path + QStringLiteral(" is larger than %1 bytes").arg(maxBytes));
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(st.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            setWhy(why, systemError(QStringLiteral("read ") + path, errno));
            return std::nullopt;
        }
        if (got == 0)
            break;  // the file shrank meanwhile: what is there
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}
