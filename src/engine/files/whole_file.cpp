#include "whole_file.h"

#include "file_error.h"
#include "file_rewrite.h"
#include "guarded_path.h"
#include "new_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The old file is read, bounded, so that a rewrite in place can put it back should it fail.
constexpr int64_t kMaxReplacedBytes = int64_t(64) << 20;

}  // namespace

bool SaveWholeFile(const QString& path, QByteArrayView content, QString* why)
{
    const QString what = QStringLiteral("write ") + path;
    PathPlace place;
    if (!WalkToPlace(path, &place, why, LastLink::Keep))
        return false;
    // What stands at the name is judged before anything of it is read.
    struct stat old {};
    const bool existed = ::fstatat(place.folder.get(), place.name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!existed && errno != ENOENT)
        return Fail(why, what, errno);
    if (existed) {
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
    }
    // The one writer of settings files makes the new file or replaces the old one, keeping its owner,
    // group, mode and access ACL.
    RewritableFile file;
    if (!file.read(std::move(place), kMaxReplacedBytes, why))
        return false;
    if (file.exists() != existed || (existed && !SameFile(file.status(), old)))
        return Fail(why, what, kChanged);
    return file.rewrite(content, why);
}
