#pragma once

#include "file_owner.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <span>

// Images of the 32-bit chips: an Intel HEX or a binary file, told apart by name, with the
// rolling-code INI file that belongs to it.

enum class ImageFileType { None = 0, Hex = 1, Binary = 2 };

// By name only, case-sensitive: HEX when the first ".hex" of the path starts at index 1 or later;
// otherwise binary when the first ".bin" does; otherwise none.
ImageFileType ImageFileTypeByName(QStringView path);

struct HexBinLoadOutcome {
    ImageFileType fileType = ImageFileType::None;
    int64_t loaded = 0;  // HEX: data bytes placed; binary: the file's length; 0: nothing loaded
    // Whether the INI file was looked for; where it is and whether it is there (FindRollingCodeIni).
    bool iniUpdated = false;
    QString iniPath;
    bool rollingEnabled = false;
    // The firmware file's owner and group, as it was opened (unknown when it did not open): the INI
    // file is trusted from them.
    FileOwner firmwareOwner;
};

// Reads a chosen file: the type by name, the image (filled with 0xFF first) and the INI file that
// belongs to it. A name of neither type, or a binary file that does not open, stops before the INI
// file is looked for. A file that the files layer refuses (a link that another user owns, a HEX
// file too large to be one) sets *why to a text for a message box; other failures load nothing
// silently.
HexBinLoadOutcome LoadHexOrBinFile(const QString& path, std::span<uint8_t> image, QString* why = nullptr);
// The same into g_byKV32Image.
HexBinLoadOutcome LoadHexOrBinFile(const QString& path, QString* why = nullptr);
