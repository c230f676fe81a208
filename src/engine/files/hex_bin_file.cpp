/*
 * Loads a firmware image from a .hex or .bin file into a byte buffer, choosing the parser by the
 * path's name, then finds the rolling-code INI beside it and records the file's owner. The file is
 * opened once through InputFile, and both the parser and the owner lookup use that one object.
 */
#include "hex_bin_file.h"

#include "binary_image.h"
#include "chip_catalogue.h"
#include "file_error.h"
#include "input_file.h"
#include "intel_hex.h"
#include "guarded_path.h"
#include "rolling_code.h"

ImageFileType ImageFileTypeByName(QStringView path)
{
    // Matches anywhere after the first character, case-sensitively, hex before bin: "fw.hex" gives
    // index 2, so Hex; "a.hex.bin" is Hex too; ".hex" alone (index 0) is not.
    if (path.indexOf(u".hex", 0, Qt::CaseSensitive) >= 1)
        return ImageFileType::Hex;
    if (path.indexOf(u".bin", 0, Qt::CaseSensitive) >= 1)
        return ImageFileType::Binary;
    return ImageFileType::None;
}

HexBinLoadOutcome LoadHexOrBinFile(const QString& path, std::span<uint8_t> image, QString* why)
{
    HexBinLoadOutcome outcome;
    outcome.fileType = ImageFileTypeByName(path);
    if (outcome.fileType == ImageFileType::None)
        return outcome;
    InputFile file;
    // A refusal of the files layer is told; a file that is simply not there is not.
    if (!file.open(path) && file.errorCode() == kForeignLink)
        FailWith(why, file.why());
    switch (outcome.fileType) {
    case ImageFileType::None:
        return outcome;
    case ImageFileType::Hex: {
        QString reason;
        outcome.loaded = LoadIntelHex(file, image, &reason);
        // The parser's reason is passed on only for an opened file over kMaxHexFileBytes; other
        // hex failures leave why untouched.
        if (file.isOpen() && file.size() > kMaxHexFileBytes)
            FailWith(why, reason);
        break;
    }
    case ImageFileType::Binary: {
        const std::optional<int64_t> n = LoadBinaryImage(file, image);
        // A failed binary load returns before the INI lookup and without setting iniUpdated.
        if (!n)
            return outcome;
        outcome.loaded = *n;
        break;
    }
    }
    outcome.iniUpdated = true;
    const RollingCodeIni ini = FindRollingCodeIni(path);
    outcome.iniPath = ini.path;
    outcome.rollingEnabled = ini.there;
    // The owner is set only when the open succeeded.
    if (file.isOpen())
        outcome.firmwareOwner = FileOwner::of(file.status());
    return outcome;
}

HexBinLoadOutcome LoadHexOrBinFile(const QString& path, QString* why)
{
    // Loads into the whole global buffer g_byKV32Image, KV32_IMAGE_SIZE bytes long.
    return LoadHexOrBinFile(path, std::span<uint8_t>(g_byKV32Image, KV32_IMAGE_SIZE), why);
}
