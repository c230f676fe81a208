#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The program's own RCDATA entries: the built-in firmware and the settings of one product. They
// are Qt resources at ":/rcdata/<id>", compiled in when the build is given a folder of them
// (KV_BUILTIN_DIR); tests register bundles of their own at run time.

inline constexpr int IDR_BUILTIN_IMAGE = 4000;     // raw image bytes
inline constexpr int IDR_BUILTIN_PASSWORD = 4007;  // UTF-16 text: 8 decimal digits
inline constexpr int IDR_BUILTIN_VID = 4008;       // UTF-16 text: 4 hex digits
inline constexpr int IDR_BUILTIN_PID = 4009;       // UTF-16 text: 4 hex digits
inline constexpr int IDR_BUILTIN_CHIP = 4010;      // UTF-16 text: chip model name
inline constexpr int IDR_SKIN_ARCHIVE = 4011;      // zip archive of the skin
inline constexpr int IDR_BUILTIN_SECURITY = 4012;  // one byte: code-security level

// Path of the resource: ":/rcdata/<id>".
QString RcDataPath(int id);

// The resource's bytes; nullopt when the program holds no such resource (an empty one gives an
// empty array).
std::optional<QByteArray> FindRcData(int id);

// A text resource as the dialog reads it: UTF-16 little-endian without terminator, copied into a
// zeroed buffer of 520 bytes (259 characters and a terminator) and read up to its first 0 unit.
// A longer text is cut to 259 characters; an odd last byte is a character whose high byte is 0.
// "" when the resource is absent.
QString RcDataText(int id);
QString RcDataTextFromBytes(const QByteArray& bytes);

// The default ISP password: a build setting (KV_DEFAULT_ISP_PASSWORD), shown in the password edit
// at start-up and standing in for an empty built-in password.
QString DefaultIspPassword();
