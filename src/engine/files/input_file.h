#pragma once

#include "fd.h"
#include "guarded_path.h"

#include <QString>

#include <cstdint>

#include <sys/stat.h>

// A file from outside opened for reading. The path is walked once (guarded_path.h); only a regular
// file is opened, without blocking and without ever opening a device, and it is checked to be the
// file that was looked at and, when other users' links led to it, one that their rule lets through.
// Nothing is read past the size it had when it was opened, so a growing file or one of /proc reads as
// what it held then. Callers refuse sizes beyond their kind's cap.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // false when the path cannot be walked, does not open or is not a regular file; errorCode() and
    // errorString() then say why. Other users' links are followed by the read rule.
    bool open(const QString& path);
    // The same for a place already walked to, by the rule it was walked by.
    bool open(const PathPlace& place);
    void close();
    bool isOpen() const { return m_fd.valid(); }

    // Length in bytes when it was opened.
    int64_t size() const { return m_size; }
    bool seek(int64_t offset);
    // Reads until length bytes or the size at open; the count read, -1 on a read error.
    int64_t read(void* buffer, int64_t length);

    // The path it was opened by, for messages.
    const QString& path() const { return m_path; }
    // What the file was when it was opened; its descriptor.
    const struct stat& status() const { return m_status; }
    int fd() const { return m_fd.get(); }

    // errno of the last failure, or a reason of file_error.h (0: none).
    int errorCode() const { return m_error; }
    // The reason as the system gives it ("Permission denied"); a link refused on the way is named.
    QString errorString() const { return m_errorText; }
    // The failure with the file named: "open /media/fw.hex: Permission denied".
    QString why() const { return m_why; }

private:
    bool fail(int error, const QString& named = QString());

    Fd m_fd;
    QString m_path;
    struct stat m_status {};
    int64_t m_size = 0;
    int64_t m_position = 0;
    int m_error = 0;
    QString m_errorText;
    QString m_why;
};
