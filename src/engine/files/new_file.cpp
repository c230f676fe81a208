/*
 * Makes a file's new content beside it and names it only once it is whole. CreateBeside tries an
 * unnamed O_TMPFILE file and falls back to CreateHidden's random hidden name. NameBeside and
 * TakeFreeName later link or rename the file into place without replacing any other file, and
 * Discard removes what is left after a failure. WriteAllAt, ReserveSpace and SyncFolderOf first
 * ask the test fault hooks, which one mutex guards, before they touch the disk.
 */
#include "new_file.h"

#include "file_error.h"

#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE of renameat2
// Bounds retries when a drawn name clashes (EEXIST); any other error stops at once.
constexpr int kNameAttempts = 100;

// Lets a test set a hook from one thread while writers call it from another without a race.
std::mutex g_faultMutex;
std::function<int(int)> g_writeFault;
std::function<int(int)> g_syncFault;

int writeFault(int fd)
{
    std::lock_guard lock(g_faultMutex);
    return g_writeFault ? g_writeFault(fd) : 0;
}

int syncFault(int fd)
{
    std::lock_guard lock(g_faultMutex);
    return g_syncFault ? g_syncFault(fd) : 0;
}

// Links an unnamed file in under name; EEXIST when the name is taken.
bool linkUnnamed(int fd, int folder, const QByteArray& name)
{
    // AT_EMPTY_PATH needs a capability that a user lacks; /proc names the same file.
    if (::linkat(fd, "", folder, name.constData(), AT_EMPTY_PATH) == 0)
        return true;
    // A taken name is not retried through /proc: EEXIST tells the caller to draw another name.
    if (errno == EEXIST)
        return false;
    const QByteArray viaProc = "/proc/self/fd/" + QByteArray::number(fd);
    // AT_SYMLINK_FOLLOW makes linkat follow the /proc link to the open file, instead of linking
    // the link itself.
    return ::linkat(AT_FDCWD, viaProc.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

// The 64-bit number is printed in hex and padded with zeros to 16 digits: 0xabc becomes
// ".kv-0000000000000abc".
QByteArray HiddenName()
{
    // The system's source: processes forked from one another draw names of their own.
    return ".kv-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
}

NewFile CreateHidden(int folder, mode_t mode)
{
    NewFile made;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        made.name = HiddenName();
        // With O_CREAT, O_EXCL fails instead of opening an existing file or following a link at
        // the name.
        made.fd = Fd(::openat(folder, made.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (made.fd.valid() || errno != EEXIST)
            break;
    }
    // After 100 clashes, or after any other error, the name is cleared, so Discard will not unlink
    // a file that someone else made.
    if (!made.fd.valid())
        made.name.clear();
    return made;
}

NewFile CreateBeside(int folder, mode_t mode)
{
    NewFile made;
    made.fd = Fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    // These three errors mean the kernel or the file system lacks O_TMPFILE. Any other failure is
    // returned as it is, with errno set.
    if (made.fd.valid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return made;
    return CreateHidden(folder, mode);
}

void Discard(NewFile& made, int folder)
{
    // Saved first, because closing and unlinking may change errno, and callers report the original
    // failure.
    const int error = errno;
    made.fd.reset();
    if (!made.name.isEmpty())
        ::unlinkat(folder, made.name.constData(), 0);
    made.name.clear();
    errno = error;
}

bool NameBeside(NewFile& made, int folder)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray name = HiddenName();
        if (linkUnnamed(made.fd.get(), folder, name)) {
            made.name = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool TakeFreeName(NewFile& made, int folder, const QByteArray& name)
{
    // An unnamed file has no name to rename; linking it in fails on a taken name, so it never
    // replaces a file.
    if (made.name.isEmpty())
        return linkUnnamed(made.fd.get(), folder, name);
    // glibc may lack the call; the kernel has it.
    if (::syscall(SYS_renameat2, folder, made.name.constData(), folder, name.constData(), kRenameNoReplace) == 0) {
        made.name.clear();
        return true;
    }
    // EINVAL and ENOSYS mean the flag or the call is missing; any other error, EEXIST included, is
    // final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that rename: a new link does not replace either.
    if (::linkat(folder, made.name.constData(), folder, name.constData(), 0) != 0)
        return false;
    ::unlinkat(folder, made.name.constData(), 0);
    // Once the new link holds, removing the hidden name completes the move.
    made.name.clear();
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SyncFolderOf(const PathPlace& place, QString* why)
{
    const Fd folder = ReopenFolder(place.folder.get());
    if (!folder.valid())
        return true;
    if (const int fault = syncFault(folder.get()))
        return Fail(why, QStringLiteral("sync the folder of ") + place.path, fault);
    // EINVAL, which some file systems give for fsync on a folder, counts as success.
    if (::fsync(folder.get()) != 0 && errno != EINVAL)
        return Fail(why, QStringLiteral("sync the folder of ") + place.path, errno);
    return true;
}

bool WriteAllAt(int fd, QByteArrayView content, off_t offset)
{
    if (const int fault = writeFault(fd)) {
        errno = fault;
        return false;
    }
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pwrite(fd, content.data() + done, size_t(content.size() - done), offset + done);
        // An interrupted write is retried. A write of zero bytes becomes EIO, so the loop cannot
        // spin forever.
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

int ReserveSpace(int fd, off_t size)
{
    if (const int fault = writeFault(fd))
        return fault;
    // posix_fallocate returns its error instead of setting errno; a size of 0 reserves nothing and
    // succeeds.
    return size > 0 ? ::posix_fallocate(fd, 0, size) : 0;
}

void SetWriteFault(std::function<int(int fd)> fault)
{
    std::lock_guard lock(g_faultMutex);
    g_writeFault = std::move(fault);
}

void SetSyncFault(std::function<int(int fd)> fault)
{
    std::lock_guard lock(g_faultMutex);
    g_syncFault = std::move(fault);
}

void IgnoreFileSizeSignal()
{
    static std::once_flag once;
    // call_once changes the handler only once, even when several threads call this at the same
    // time.
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}
