#include "input_file.h"

#include "file_error.h"
#include "new_file.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

bool InputFile::fail(int error, const QString& named)
{
    m_error = error;
    m_errorText = named.isEmpty() ? ErrorText(error) : named;
    m_why = named.isEmpty() ? QStringLiteral("open ") + m_path + QStringLiteral(": ") + m_errorText : named;
    return false;
}

bool InputFile::open(const QString& path)
{
    close();
    m_path = path;
    PathPlace place;
    QString why;
    if (!WalkToPlace(path, &place, &why, LastLink::Follow, LinkRule::Read))
        return fail(place.error, place.error == kForeignLink ? why : QString());
    return open(place);
}

bool InputFile::open(const PathPlace& place)
{
    close();
    m_path = place.path;
    m_error = 0;
    m_errorText.clear();
    m_why.clear();
    const char* name = place.name.constData();
    // Gone since the walk: another user's link that now leads nowhere is refused, never taken for a
    // missing file that may then be created.
    const auto failOpen = [&](int error) {
        QString refused;
        if (error == ENOENT && !LinksAllow(place, -1, nullptr, &refused))
            return fail(kForeignLink, refused);
        return fail(error);
    };
    // Looked at before it is opened: opening a device can do something by itself.
    struct stat seen {};
    if (::fstatat(place.folder.get(), name, &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return failOpen(errno);
    if (S_ISDIR(seen.st_mode))
        return fail(EISDIR);
    if (S_ISLNK(seen.st_mode))
        return fail(ELOOP);  // as O_NOFOLLOW would: the walk has followed what it may
    if (!S_ISREG(seen.st_mode))
        return fail(kNotRegular);
    // O_NONBLOCK: should a FIFO have taken the name since, opening it must not wait for a writer.
    Fd fd(::openat(place.folder.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return failOpen(errno);
    if (::fstat(fd.get(), &m_status) != 0)
        return fail(errno);
    if (!SameFile(m_status, seen) || !S_ISREG(m_status.st_mode))
        return fail(kChanged);
    // Other users' links led here: the file opened must be one that they let through.
    QString refused;
    if (!LinksAllow(place, fd.get(), &m_status, &refused))
        return fail(kForeignLink, refused);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    m_fd = std::move(fd);
    m_size = int64_t(m_status.st_size);
    m_position = 0;
    return true;
}

void InputFile::close()
{
    m_fd.reset();
    m_size = 0;
    m_position = 0;
}

bool InputFile::seek(int64_t offset)
{
    if (!m_fd.valid())
        return fail(EBADF);
    if (offset < 0 || ::lseek(m_fd.get(), off_t(offset), SEEK_SET) < 0)
        return fail(offset < 0 ? EINVAL : errno);
    m_position = offset;
    return true;
}

int64_t InputFile::read(void* buffer, int64_t length)
{
    if (!m_fd.valid()) {
        fail(EBADF);
        return -1;
    }
    length = std::max<int64_t>(0, std::min(length, m_size - m_position));
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(m_fd.get(), out + done, size_t(length - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    m_position += done;
    return done;
}
