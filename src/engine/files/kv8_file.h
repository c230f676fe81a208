#pragma once

#include "file_owner.h"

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

// A chosen KV8 file, checked and measured: its image is read again at Start.
struct Kv8LoadOutcome {
    enum class Result { Loaded, OpenFailed, NotValid };
    Result result = Result::OpenFailed;
    QString filePath;  // the file Start reads again: the path, or "None" when not valid
    // Whether the INI file was looked for; where it is and whether it is there (FindRollingCodeIni).
    bool iniUpdated = false;
    QString iniPath;
    bool rollingEnabled = false;
    // The firmware file's owner and group, as it was opened: the INI file is trusted from them.
    FileOwner firmwareOwner;
    // Whether the file was measured; its length as Load File counts it.
    bool lengthUpdated = false;
    uint32_t imageLength = 0;

    bool firmwareLoaded() const { return result == Result::Loaded; }
};

// Opens, measures and tests the chosen file. A file that does not open (or cannot be read) sets *why
// to the system's text for the error (a refusal of the files layer names the file); a file shorter
// than its header, or whose header lacks the picked name, is not valid, with kNotValidKv8FileText.
Kv8LoadOutcome LoadKv8File(const QString& path, const QString& selectedChip, QString* why = nullptr);

// Start's reload: the file's bytes after its header, at most 0x8300 and no more than the image holds,
// into image from its first byte; the rest of the image is left as it was. The count read, or
// nullopt when the file does not open or cannot be read.
std::optional<uint32_t> ReloadKv8Image(const QString& path, std::span<uint8_t> image);
// The same into g_byKV8Image.
std::optional<uint32_t> ReloadKv8Image(const QString& path);
