/*
 * Loads Intel HEX text into a fixed image. IntelHexReader turns CR LF into LF and cuts the text
 * into pieces the way fixed-buffer line reading would. ParseHexLine then decodes each piece that
 * holds a newline, and the reader copies the data bytes to their 16-bit address. Both loaders fill
 * the image with 0xFF before reading, so bytes no record touches stay 0xFF, and both return the
 * number of bytes placed. The file loader refuses a file over the size cap before reading any of
 * it, then reads in 16 KB chunks.
 */
#include "intel_hex.h"

#include "file_error.h"
#include "input_file.h"
#include "int_text.h"

#include <algorithm>
#include <cstring>

int ParseHexLine(QStringView line, uint8_t* data, uint32_t* address)
{
    // digit(i) is the character at position i + 1.
    const auto digit = [line](qsizetype i) -> uint32_t {
        if (i + 1 >= line.size())
            return 0;
        const int v = HexDigitValue(line[i + 1]);
        return v < 0 ? 0 : uint32_t(v);
    };
    // byteAt(i) joins the digits at characters i+1 and i+2, so the count is at 0, the address at 2
    // and 4, the type at 6 and the data from 8. For ":0200100012AB" this gives count 2, address
    // 0x0010, type 0 and data 0x12 0xAB.
    const auto byteAt = [&digit](qsizetype i) { return digit(i) * 16 + digit(i + 1); };

    // Any nonzero type returns here, before data or *address is written.
    if (byteAt(6) != 0)
        return 0;
    *address = (byteAt(2) << 8) | byteAt(4);
    // The count is one byte, so at most 255, which is the room data must have. Data digits missing
    // from a short line read as 0.
    const int count = int(byteAt(0));
    for (int j = 0; j < count; ++j)
        data[j] = uint8_t(byteAt(8 + 2 * j));
    return count;
}

IntelHexReader::IntelHexReader(std::span<uint8_t> image)
    : m_image(image)
{
    m_piece.reserve(kHexLineBufferChars);
}

void IntelHexReader::feed(QByteArrayView bytes)
{
    for (const char c : bytes) {
        // A CR is held back until the next byte shows whether it starts a CR LF pair. m_pendingCr
        // carries that state over when the pair is split between two feed calls.
        if (m_pendingCr) {
            m_pendingCr = false;
            if (c == '\n') {
                put('\n');
                continue;
            }
            // A CR with no LF after it passes through as an ordinary character.
            put('\r');
        }
        if (c == '\r')
            m_pendingCr = true;
        else
            put(c);
    }
}

void IntelHexReader::finish()
{
    if (m_pendingCr) {
        m_pendingCr = false;
        put('\r');
    }
    m_piece.clear();
}

void IntelHexReader::put(char c)
{
    m_piece.append(c);
    // At 259 characters a piece ends even without a newline. For a 300-character line, the first
    // 259 characters are dropped unparsed, and the last 41 plus the newline are parsed as a record
    // of their own.
    if (c == '\n' || m_piece.size() == kHexLineBufferChars - 1)
        endPiece();
}

void IntelHexReader::endPiece()
{
    // The piece is a C string: a NUL hides whatever follows it, the newline included.
    const qsizetype nul = m_piece.indexOf('\0');
    const QByteArrayView text = nul < 0 ? QByteArrayView(m_piece) : QByteArrayView(m_piece).first(nul);
    if (text.contains('\n')) {
        uint8_t data[255];
        uint32_t address = 0;
        const int count = ParseHexLine(QString::fromLatin1(text), data, &address);
        // A record that starts at or past the end of the image places nothing and adds nothing to
        // the count.
        if (count > 0 && address < m_image.size()) {
            // A record that runs past the end of the image keeps only the bytes inside it.
            const size_t kept = std::min<size_t>(size_t(count), m_image.size() - address);
            std::memcpy(m_image.data() + address, data, kept);
            m_total += int64_t(kept);
        }
    }
    m_piece.clear();
}

int64_t LoadIntelHexFromBytes(QByteArrayView bytes, std::span<uint8_t> image)
{
    std::fill(image.begin(), image.end(), uint8_t(0xFF));
    IntelHexReader reader(image);
    reader.feed(bytes);
    reader.finish();
    return reader.placedBytes();
}

int64_t LoadIntelHex(InputFile& file, std::span<uint8_t> image, QString* why)
{
    // The fill comes before the open check, so a file that is not open also leaves an all-0xFF
    // image.
    std::fill(image.begin(), image.end(), uint8_t(0xFF));
    if (!file.isOpen())
        return 0;
    if (file.size() > kMaxHexFileBytes) {
        Fail(why, QStringLiteral("read ") + file.path(), kTooLarge);
        return 0;
    }
    IntelHexReader reader(image);
    char chunk[16384];
    for (;;) {
        const int64_t got = file.read(chunk, sizeof chunk);
        if (got < 0) {
            // Half an image must not be programmed: a read error loads nothing.
            std::fill(image.begin(), image.end(), uint8_t(0xFF));
            Fail(why, QStringLiteral("read ") + file.path(), file.errorCode());
            return 0;
        }
        if (got == 0)
            break;
        reader.feed(QByteArrayView(chunk, qsizetype(got)));
    }
    reader.finish();
    return reader.placedBytes();
}

int64_t LoadIntelHex(const QString& path, std::span<uint8_t> image, QString* why)
{
    InputFile file;
    if (!file.open(path))
        FailWith(why, file.why());
    return LoadIntelHex(file, image, why);
}
