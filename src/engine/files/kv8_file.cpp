/*
 * Checks a chosen KV8 firmware file and later reads its image. LoadKv8File opens the file and
 * reads the 256-byte header. It records where the rolling-code INI file is, the file's owner and
 * its capped length, then tests the header for the chip name. ReloadKv8Image opens the file again
 * by path and copies the bytes after the header into the image, so the image reflects the file as
 * it is at reload time.
 */
#include "kv8_file.h"

#include "chip_catalogue.h"
#include "file_error.h"
#include "input_file.h"
#include "guarded_path.h"
#include "rolling_code.h"

#include <algorithm>

const QString kNotValidKv8FileText = QStringLiteral("Not a valid KV8 file!!");

bool Kv8HeaderMatches(QByteArrayView header, QStringView selectedChip)
{
    // Only the first 256 bytes count, and text after the first NUL is ignored; fromLatin1 turns
    // each byte into one character.
    header = header.first(std::min<qsizetype>(header.size(), kKv8HeaderSize));
    const qsizetype nul = header.indexOf('\0');
    if (nul >= 0)
        header = header.first(nul);
    return QString::fromLatin1(header).contains(selectedChip, Qt::CaseSensitive);
}

uint32_t Kv8ImageLength(int64_t fileLength)
{
    // A negative length gives 0, and any length over 0x8400 gives 0x8400; a 40000-byte file
    // records 33792.
    return uint32_t(std::clamp<int64_t>(fileLength, 0, kKv8FileLengthCap));
}

Kv8LoadOutcome LoadKv8File(const QString& path, const QString& selectedChip, QString* why)
{
    Kv8LoadOutcome outcome;
    outcome.filePath = path;

    InputFile file;
    char header[kKv8HeaderSize] = {};
    int64_t got = -1;
    if (file.open(path))
        got = file.read(header, kKv8HeaderSize);
    // got stays -1 both when the open fails and when the read fails, so both end here with the
    // file's error text.
    if (got < 0) {
        outcome.result = Kv8LoadOutcome::Result::OpenFailed;
        FailWith(why, file.errorString());
        return outcome;
    }

    // The INI file, owner and length are recorded even for a file that the test below finds not
    // valid.
    outcome.iniUpdated = true;
    const RollingCodeIni ini = FindRollingCodeIni(path);
    outcome.iniPath = ini.path;
    outcome.firmwareOwner = FileOwner::of(file.status());
    outcome.rollingEnabled = ini.there;
    outcome.lengthUpdated = true;
    outcome.imageLength = Kv8ImageLength(file.size());

    // A file shorter than its header holds no image; it is refused rather than loaded empty.
    if (got < kKv8HeaderSize || !Kv8HeaderMatches(QByteArrayView(header, kKv8HeaderSize), selectedChip)) {
        outcome.result = Kv8LoadOutcome::Result::NotValid;
        FailWith(why, kNotValidKv8FileText);
        outcome.filePath = QStringLiteral("None");
        return outcome;
    }
    outcome.result = Kv8LoadOutcome::Result::Loaded;
    return outcome;
}

std::optional<uint32_t> ReloadKv8Image(const QString& path, std::span<uint8_t> image)
{
    InputFile file;
    if (!file.open(path))
        return std::nullopt;
    const int64_t length = Kv8ImageLength(file.size());
    // A 0x8400-byte file gives 0x8300 bytes to read. A file of 256 bytes or fewer gives 0 and
    // returns without seeking.
    const int64_t wanted = std::min<int64_t>(std::max<int64_t>(length - kKv8HeaderSize, 0), int64_t(image.size()));
    if (wanted == 0)
        return 0u;
    if (!file.seek(kKv8HeaderSize))
        return std::nullopt;
    const int64_t got = file.read(image.data(), wanted);
    if (got < 0)
        return std::nullopt;
    return uint32_t(got);
}

std::optional<uint32_t> ReloadKv8Image(const QString& path)
{
    return ReloadKv8Image(path, std::span<uint8_t>(g_byKV8Image, KV8_IMAGE_SIZE));
}
