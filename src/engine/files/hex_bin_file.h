#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <span>

// Load File's choice between an Intel HEX and a binary image for the 32-bit chips.

enum class ImageFileType { None = 0, Hex = 1, Binary = 2 };  // values of m_nFileType

// By name only, case-sensitive: HEX when the first ".hex" of the path starts at index 1 or later;
// otherwise binary when the first ".bin" does; otherwise none.
ImageFileType ImageFileTypeByName(QStringView path);

struct HexBinLoadOutcome {
    ImageFileType fileType = ImageFileType::None;  // new m_nFileType
    int64_t loaded = 0;                             // 0: nothing loaded
    QString refusal;  // a link that another user owns, or a HEX file too large: for a message box
    // When iniUpdated, m_strIniPath and m_bRollingEnabled take these (and the rolling-code controls
    // follow the flag); otherwise they stay.
    bool iniUpdated = false;
    QString iniPath;
    bool rollingEnabled = false;
};

// LoadHexOrBin after its file dialog: the type by name, the image (filled with 0xFF first) and the
// rolling-code INI detection. A name of neither type, or a binary file that does not open, stops
// before the INI detection.
HexBinLoadOutcome LoadHexOrBinFile(const QString& path, std::span<uint8_t> image);
// The same into g_byKV32Image.
HexBinLoadOutcome LoadHexOrBinFile(const QString& path);
