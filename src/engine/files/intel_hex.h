#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <span>

// Intel HEX images of the 32-bit chips. Only data records (type 00) are used, each at its 16-bit
// address: end-of-file records do not stop the reading and address records have no effect, so
// data of different 64 KB segments overwrite each other. Checksums are not looked at.

inline constexpr qsizetype kHexLineBufferChars = 260;  // a line arrives in pieces of at most 259

// One record as text (its newline may be included). Character 0 is skipped; every later character
// is read as one hexadecimal digit, 0 when it is not one, and digits past the end read 0.
// Returns the byte count of a data record, with its data in data (room for 255 bytes) and its
// address in *address; 0 for any other record type, data and *address untouched.
int ParseHexLine(QStringView line, uint8_t* data, uint32_t* address);

// Reads a HEX file's bytes as text-mode line reading does: CR LF arrives as LF, a line is cut into
// pieces of at most 259 characters, and only a piece that holds a newline (before any NUL) is parsed.
// Data bytes go to the image at their address; bytes beyond its end are dropped.
class IntelHexReader {
public:
    explicit IntelHexReader(std::span<uint8_t> image);
    void feed(QByteArrayView bytes);
    void finish();  // the end of the file; a last piece without a newline is not parsed
    int64_t placedBytes() const { return m_total; }

private:
    void put(char c);
    void endPiece();

    std::span<uint8_t> m_image;
    QByteArray m_piece;
    bool m_pendingCr = false;
    int64_t m_total = 0;
};

// A HEX file larger than this is refused unread: far more text than records for 64 KB need, but a
// huge or endless file (a sparse one, one of /proc, one that grows) cannot hold the load up.
inline constexpr int64_t kMaxHexFileBytes = 64 * 1024 * 1024;

class InputFile;

// Fills the image with 0xFF, then places the records; the number of data bytes placed (0: none).
int64_t LoadIntelHexFromBytes(QByteArrayView bytes, std::span<uint8_t> image);
// The same from a file opened for reading (input_file.h); 0 as well when the file is not open, is
// larger than kMaxHexFileBytes or a read fails (the image is then all 0xFF). *why says why not.
int64_t LoadIntelHex(InputFile& file, std::span<uint8_t> image, QString* why = nullptr);
// The same from a path.
int64_t LoadIntelHex(const QString& path, std::span<uint8_t> image, QString* why = nullptr);
