#include "whole_file.h"

#include "file_error.h"
#include "guarded_path.h"
#include "new_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool create(const PathPlace& place, QByteArrayView content, QString* why)
{
    const QString what = QStringLiteral("write ") + place.path;
    const int folder = place.folder.get();
    NewFile made = CreateBeside(folder, 0666);
    if (!made.fd.valid())
        return Fail(why, what, errno);
    if (!WriteAllAt(made.fd.get(), content, 0) || ::fsync(made.fd.get()) != 0) {
        Discard(made, folder);
        return Fail(why, what, errno);
    }
    if (!TakeFreeName(made, folder, place.name)) {
        const int error = errno;
        Discard(made, folder);
        return Fail(why, what, error == EEXIST ? kChanged : error);
    }
    return SyncFolderOf(place, why);
}

bool replace(const PathPlace& place, const struct stat& old, QByteArrayView content, QString* why)
{
    const QString what = QStringLiteral("write ") + place.path;
    const int folder = place.folder.get();
    NewFile made = CreateBeside(folder, S_IRUSR | S_IWUSR);
    if (!made.fd.valid())
        return Fail(why, QStringLiteral("create a file beside ") + place.path, errno);
    struct stat created {};
    mode_t mode = old.st_mode & 0777;
    // A group that cannot be kept gets none of the old group's access.
    if (::fstat(made.fd.get(), &created) == 0 && created.st_gid != old.st_gid
        && ::fchown(made.fd.get(), uid_t(-1), old.st_gid) != 0)
        mode &= ~mode_t(S_IRWXG);
    if (!WriteAllAt(made.fd.get(), content, 0) || ::fchmod(made.fd.get(), mode) != 0
        || ::fsync(made.fd.get()) != 0) {
        Discard(made, folder);
        return Fail(why, what, errno);
    }
    struct stat now {};
    if (::fstatat(folder, place.name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, old)) {
        Discard(made, folder);
        return Fail(why, what, kChanged);
    }
    if ((made.name.isEmpty() && !NameBeside(made, folder))
        || ::renameat(folder, made.name.constData(), folder, place.name.constData()) != 0) {
        const int error = errno;
        Discard(made, folder);
        return Fail(why, what, error);
    }
    return SyncFolderOf(place, why);
}

}  // namespace

bool SaveWholeFile(const QString& path, QByteArrayView content, QString* why)
{
    const QString what = QStringLiteral("write ") + path;
    PathPlace place;
    if (!WalkToPlace(path, &place, why, LastLink::Keep))
        return false;
    IgnoreFileSizeSignal();
    struct stat old {};
    if (::fstatat(place.folder.get(), place.name.constData(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return Fail(why, what, errno);
        return LinksAllow(place, -1, nullptr, why) && create(place, content, why);
    }
    if (S_ISLNK(old.st_mode))
        return FailWith(why, what + QStringLiteral(": a symbolic link, which is not written through"));
    if (S_ISDIR(old.st_mode))
        return Fail(why, what, EISDIR);
    if (!S_ISREG(old.st_mode))
        return Fail(why, what, kNotRegular);
    if (old.st_uid != ::geteuid())
        return FailWith(why, what + QStringLiteral(": another user's file, which is not replaced"));
    if (old.st_nlink != 1)
        return FailWith(why, what + QStringLiteral(": a file with more than one name, which is not replaced"));
    if (!(old.st_mode & S_IWUSR))
        return Fail(why, what, kReadOnly);
    return LinksAllow(place, -1, &old, why) && replace(place, old, content, why);
}
