#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <span>

// The KV8 firmware file: a 256-byte header of 8-bit text that names the chip model, then the image
// (program word w in image bytes 2w, low byte first, and 2w + 1).

inline constexpr int kKv8HeaderSize = 256;
inline constexpr uint32_t kKv8FileLengthCap = 0x8400;  // bytes of a file that count
inline constexpr uint32_t kKv8ImageCap = kKv8FileLengthCap - kKv8HeaderSize;
extern const QString kNotValidKv8FileText;  // "Not a valid KV8 file!!"

// Header test: true when selectedChip, its trailing blank included, occurs in the header's text
// (the bytes as 8-bit text up to the first NUL; case-sensitive). An empty name is in every header.
bool Kv8HeaderMatches(QByteArrayView header, QStringView selectedChip);
// The length that Load File records for a file of fileLength bytes: capped at 0x8400.
uint32_t Kv8ImageLength(int64_t fileLength);

// What the KV8 branch of Load File does with the file chosen in its file dialog.
struct Kv8LoadOutcome {
    enum class Result { Loaded, OpenFailed, NotValid };
    Result result = Result::OpenFailed;
    QString message;   // text of the message box (MB_OK); empty: no box
    QString filePath;  // new m_strFilePath: the path, or "None" when not valid
    // When iniUpdated, m_strIniPath and m_bRollingEnabled take these; otherwise they stay.
    bool iniUpdated = false;
    QString iniPath;
    bool rollingEnabled = false;
    // When lengthUpdated, m_nImageLength takes imageLength; otherwise it stays.
    bool lengthUpdated = false;
    uint32_t imageLength = 0;

    bool firmwareLoaded() const { return result == Result::Loaded; }  // UIS_FIRMWARE_LOADED
};

// Opens, measures and tests the chosen file. A file that does not open (or cannot be read) gives the
// system's text for the error; a file shorter than its header, or whose header lacks the picked
// name, is not valid.
Kv8LoadOutcome LoadKv8File(const QString& path, const QString& selectedChip);

// Start's reload: the file's bytes after its header, at most 0x8300 and no more than the image holds,
// into image from its first byte; the rest of the image is left as it was. The count read, or
// nullopt when the file does not open or cannot be read.
std::optional<uint32_t> ReloadKv8Image(const QString& path, std::span<uint8_t> image);
// The same into g_byKV8Image.
std::optional<uint32_t> ReloadKv8Image(const QString& path);
