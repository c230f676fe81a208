#pragma once

#include <QString>

#include <cstdint>

// A regular file opened for reading. Opening never blocks (a FIFO or device is refused rather than
// waited on), and every failure keeps the system's reason for the message that the user sees.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // false when the path does not open or is not a regular file; errorString() then says why.
    bool open(const QString& path);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // Length in bytes when it was opened.
    int64_t size() const { return m_size; }
    bool seek(int64_t offset);
    // Reads until length bytes or the end of the file; the count read, -1 on a read error.
    int64_t read(void* buffer, int64_t length);

    // errno of the last failure (0: none; -1: not a regular file), and the system's text for it.
    int errorCode() const { return m_error; }
    QString errorString() const;

private:
    int m_fd = -1;
    int64_t m_size = 0;
    int m_error = 0;
};
