#include "input_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// errno values are positive; this one marks a FIFO, socket or device, which the system has no text for.
constexpr int kNotRegular = -1;

} // namespace

InputFile::~InputFile()
{
    close();
}

bool InputFile::open(const QString& path)
{
    close();
    m_error = 0;
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty()) {
        m_error = ENOENT;
        return false;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        m_error = errno;
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        m_error = S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
        ::close(fd);
        return false;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    m_fd = fd;
    m_size = int64_t(st.st_size);
    return true;
}

void InputFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool InputFile::seek(int64_t offset)
{
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    if (::lseek(m_fd, off_t(offset), SEEK_SET) < 0) {
        m_error = errno;
        return false;
    }
    return true;
}

int64_t InputFile::read(void* buffer, int64_t length)
{
    if (m_fd < 0) {
        m_error = EBADF;
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(m_fd, out + done, size_t(length - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

QString InputFile::errorString() const
{
    if (m_error == 0)
        return QString();
    if (m_error == kNotRegular)
        return QStringLiteral("Not a regular file");
    return QString::fromLocal8Bit(std::strerror(m_error));
}
